/*
 * Formats field lists as json, text or csv and writes them to stdout or to the end of a file. Open
 * makes the sink, writeFields builds the whole text for one record, and put sends it out, cutting
 * a regular file back to its old length if the write breaks off midway. The path decides
 * ownership: a sink without one borrows stdout, so neither reopen nor the destructor closes it.
 */
#include "cli/line_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ph::cli {

namespace {

// Set by put and not cleared again, so main can ask after the command's own sink is gone.
bool gStdoutReaderGone = false;

}  // namespace

bool LineSink::StdoutReaderGone() { return gStdoutReaderGone; }

LineSink::LineSink(std::string path, OutputFormat format, int fd)
    : path_(std::move(path)), format_(format), fd_(fd) {}

LineSink::~LineSink() {
    if (!path_.empty() && fd_ >= 0) ::close(fd_);
}

std::unique_ptr<LineSink> LineSink::Open(const std::string& path, OutputFormat format, std::string& error) {
    std::unique_ptr<LineSink> sink(new LineSink(path, format, path.empty() ? STDOUT_FILENO : -1));
    if (!path.empty() && !sink->openFile()) {
        error = sink->error_;
        return nullptr;
    }
    return sink;
}

bool LineSink::openFile() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = "cannot open " + path_ + " for appending: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // A file that already holds data gets no second csv header; if its size cannot be read, it is
    // treated as empty.
    headerDue_ = ::fstat(fd, &st) != 0 || st.st_size == 0;
    fd_ = fd;
    return true;
}

// Opens the path afresh, so after a rename the records go to a new file under the old name. If
// that fails, fd_ stays -1 and put refuses each write until a later reopen succeeds.
void LineSink::reopen() {
    if (path_.empty()) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    openFile();
}

bool LineSink::put(const std::string& bytes) {
    if (fd_ < 0) {
        if (error_.empty()) error_ = "no output open";
        return false;
    }
    // Where the line starts, so that a disk filling up in its middle does
    // not leave half of it behind.
    struct stat st {};
    // Only a regular file can be cut back. With 500 bytes in it and 30 of an 80-byte line written
    // when the disk fills, ftruncate returns it to 500.
    const bool file = !path_.empty() && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            const int e = n < 0 ? errno : ENOSPC;
            if (path_.empty() && e == EPIPE) {
                readerGone_ = gStdoutReaderGone = true;
                error_ = "output closed: the reader of stdout went away";
                return false;
            }
            if (file && done > 0 && ::ftruncate(fd_, st.st_size) != 0) {
                error_ = "cannot take back a partial line from " + path_ + ": " + std::strerror(errno) + "; ";
            }
            error_ += "cannot write " + (path_.empty() ? std::string("stdout") : path_) + ": " + std::strerror(e);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool LineSink::writeFields(const Fields& f) {
    std::string out;
    switch (format_) {
        case OutputFormat::Json: out = JsonLine(f); break;
        case OutputFormat::Text: out = TextBlock(f); break;
        case OutputFormat::Csv:
            // Header and first row go out in one put, and headerDue_ is cleared only after
            // success, so a failed first write leaves the header due.
            if (headerDue_) out = CsvHeader(f);
            out += CsvRow(f);
            break;
    }
    if (!put(out)) return false;
    headerDue_ = false;
    return true;
}

bool LineSink::write(const Record& r) { return writeFields(RecordFields(r)); }

}  // namespace ph::cli
