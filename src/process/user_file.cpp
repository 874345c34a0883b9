#include "process/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ph::cli {

namespace {

constexpr std::size_t kQuotedMax = 80;

std::string Bytes(std::size_t n) {
    if (n % 1024 == 0) return std::to_string(n / 1024) + " KiB";
    return std::to_string(n) + " bytes";
}

// The length of the well-formed UTF-8 character at s[i] (2 to 4 bytes),
// or 0.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 0;
    }
    return n;
}

}  // namespace

std::string FileKind(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return "a regular file";
        case S_IFDIR: return "a directory";
        case S_IFIFO: return "a FIFO";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
    }
    return "not a regular file";
}

UserFile ReadUserFile(const std::string& path, std::size_t maxBytes) {
    UserFile out;
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, a
    // device without waiting for carrier; O_NOCTTY: a terminal named by
    // mistake does not become ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        out.error = std::strerror(errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.error = std::strerror(errno);
    } else if (out.mode = st.st_mode; !S_ISREG(st.st_mode)) {
        out.error = FileKind(st.st_mode) + ", not a regular file";
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        out.error = "larger than " + Bytes(maxBytes) + " (" + std::to_string(st.st_size) + " bytes)";
    }
    if (!out.error.empty()) {
        ::close(fd);
        return out;
    }
    // The size was checked on the descriptor, but a file may still grow
    // while it is read: one byte more than allowed is read to tell.
    out.content.resize(maxBytes + 1);
    std::size_t have = 0;
    while (have < out.content.size()) {
        const ssize_t n = ::read(fd, &out.content[have], out.content.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.error = std::strerror(errno);
            break;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (out.error.empty() && have > maxBytes) out.error = "larger than " + Bytes(maxBytes);
    out.content.resize(out.error.empty() ? have : 0);
    return out;
}

std::string Quoted(const std::string& value) {
    std::string out = "'";
    std::size_t shown = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (shown >= kQuotedMax) {
            out += "...' (" + std::to_string(value.size()) + " bytes)";
            return out;
        }
        if (c >= 0x80) {
            // A whole UTF-8 character is shown as it is, unless it is a C1
            // control (U+0080..U+009F, which some terminals obey); a stray
            // byte is escaped like a control character.
            const std::size_t n = Utf8Length(value, i);
            if (n > 0 && !(c == 0xc2 && static_cast<unsigned char>(value[i + 1]) < 0xa0)) {
                out.append(value, i, n);
                i += n - 1;
                ++shown;
                continue;
            }
        }
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
        ++shown;
    }
    return out + "'";
}

}  // namespace ph::cli
