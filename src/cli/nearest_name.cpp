#include "cli/nearest_name.h"

#include <algorithm>

namespace ph::cli {

namespace {

// Optimal string alignment distance: a swap of two neighbours is one edit,
// the commonest slip of a typing hand.
std::size_t Edits(const std::string& a, const std::string& b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

}  // namespace

std::string NearestName(const std::string& typed, const std::vector<std::string>& known) {
    // Two edits on a long name, one on a short one: beyond that the
    // suggestion is more likely a different option than the one meant.
    const std::size_t allowed = typed.size() >= 6 ? 2 : 1;
    std::string best;
    std::size_t bestEdits = allowed + 1;
    for (const std::string& k : known) {
        const std::size_t e = Edits(typed, k);
        if (e < bestEdits) {
            bestEdits = e;
            best = k;
        }
    }
    return best;
}

}  // namespace ph::cli
