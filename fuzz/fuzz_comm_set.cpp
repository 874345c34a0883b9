// comm.set contents as a user's editor, a crash mid-write or a stray
// file may leave them. Whatever parses must survive a save and load
// unchanged, and only plain "port,rate" lines may parse at all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "link/core/comm_settings.h"

namespace {

bool SameSettings(const std::optional<ph::CommSettings>& a, const std::optional<ph::CommSettings>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Saving s and loading it back gives s; a negative field has no text the
// loader takes, so it must come back as nothing rather than as something
// else.
void CheckSaveLoad(const ph::CommSettings& s) {
    const std::string saved = ph::FormatCommSet(s);
    PH_FUZZ_CHECK(saved.size() >= 2 && saved.compare(saved.size() - 2, 2, "\r\n") == 0);
    const auto loaded = ph::ParseCommSet(saved);
    if (s.port < 0 || s.rate < 0) {
        PH_FUZZ_CHECK(!loaded);
    } else {
        PH_FUZZ_CHECK(loaded && *loaded == s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const auto parsed = ph::ParseCommSet(content);

    // Only the first line counts: what follows a line end cannot change
    // the result.
    const std::size_t lineEnd = content.find_first_of("\r\n");
    const std::string_view line = content.substr(0, lineEnd);
    if (lineEnd != std::string_view::npos) PH_FUZZ_CHECK(SameSettings(parsed, ph::ParseCommSet(line)));

    if (parsed) {
        PH_FUZZ_CHECK(parsed->port >= 0 && parsed->rate >= 0);
        std::size_t commas = 0;
        for (char c : line) {
            PH_FUZZ_CHECK((c >= '0' && c <= '9') || c == ' ' || c == ',');
            commas += c == ',';
        }
        PH_FUZZ_CHECK(commas == 1);
        CheckSaveLoad(*parsed);
    }

    // Any pair the window may hold, taken from the first four bytes.
    if (size >= 4) {
        const auto field = [&](std::size_t at) {
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]));
        };
        CheckSaveLoad(ph::CommSettings{field(0), field(2)});
    }
    return 0;
}
