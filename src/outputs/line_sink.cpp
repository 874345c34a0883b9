#include "outputs/line_sink.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "process/shutdown.h"
#include "process/user_file.h"

namespace ph::cli {

namespace {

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
    // Non-blocking: a FIFO without a reader fails at once (ENXIO) instead
    // of blocking the open, out of reach of any signal; a device opens
    // without waiting for its carrier. The descriptor stays non-blocking,
    // and put() waits for a slow reader where it can watch for a stop.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        const int e = errno;
        error_ = "cannot open " + Quoted(path_) + " for appending: " +
                 (e == ENXIO ? std::string("no reader (a FIFO that nobody has open for reading)") : std::strerror(e));
        return false;
    }
    struct stat st {};
    headerDue_ = ::fstat(fd, &st) != 0 || st.st_size == 0;
    fd_ = fd;
    return true;
}

void LineSink::reopen() {
    if (path_.empty()) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    openFile();
}

bool LineSink::waitWritable() {
    // A stop taken off the pipe by an earlier wait is not on it any more.
    if (stop_ && stop_->stopRequested()) return false;
    pollfd p[2] = {{fd_, POLLOUT, 0}, {stop_ ? stop_->fd() : -1, POLLIN, 0}};
    while (true) {
        const int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return true;  // the write that follows says what is wrong
        if (p[1].revents & POLLIN) {
            stop_->collect();
            if (stop_->stopRequested()) return false;
        }
        if (p[0].revents) return true;
    }
}

bool LineSink::put(const std::string& bytes) {
    if (fd_ < 0) {
        if (error_.empty()) error_ = "no output open";
        return false;
    }
    // Where the line starts, so that a disk filling up in its middle does
    // not leave half of it behind.
    struct stat st {};
    const bool file = !path_.empty() && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    // stdout is not ours to make non-blocking (its description is shared
    // with the shell), so there a pipe is first waited on, and then given
    // at most PIPE_BUF bytes, which a pipe with room takes without
    // blocking.
    struct stat out {};
    const bool waitFirst = path_.empty() && !(::fstat(fd_, &out) == 0 && S_ISREG(out.st_mode));
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (waitFirst && !waitWritable()) return true;
        const std::size_t chunk = waitFirst ? std::min<std::size_t>(bytes.size() - done, PIPE_BUF) : bytes.size() - done;
        const ssize_t n = ::write(fd_, bytes.data() + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!waitWritable()) return true;
            continue;
        }
        if (n <= 0) {
            const int e = n < 0 ? errno : ENOSPC;
            if (path_.empty() && e == EPIPE) {
                readerGone_ = gStdoutReaderGone = true;
                error_ = "output closed: the reader of stdout went away";
                return false;
            }
            if (file && done > 0 && ::ftruncate(fd_, st.st_size) != 0) {
                error_ = "cannot take back a partial line from " + Quoted(path_) + ": " + std::strerror(errno) + "; ";
            }
            error_ += "cannot write " + (path_.empty() ? std::string("stdout") : Quoted(path_)) + ": " + std::strerror(e);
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
