#pragma once

#include <cstddef>
#include <string>

// Files an operator names (a configuration, a password, a certificate)
// are read so that whatever sits at the name cannot hang or flood the
// program: the open never blocks (a FIFO without a writer, a device),
// the descriptor itself must be a regular file, and its size is bounded
// before anything is read. Plain C++, no Qt.
namespace ph::cli {

struct UserFile {
    std::string content;
    std::string error;  // empty on success: why the file was not read, for "PATH: ERROR"
    unsigned mode = 0;  // of the descriptor read, once it was opened
};

// Reads the whole file at `path`, at most `maxBytes`.
UserFile ReadUserFile(const std::string& path, std::size_t maxBytes);

// What kind of thing a file mode names, for messages ("a directory").
std::string FileKind(unsigned mode);

// A value for a message, in single quotes: at most 80 characters, then
// "..." and the full length; control characters escaped (\n, \x00), so
// that a message stays one readable line whatever the operator typed.
std::string Quoted(const std::string& value);

}  // namespace ph::cli
