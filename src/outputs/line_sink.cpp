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
    if (ownFd_ && fd_ >= 0) ::close(fd_);
}

std::unique_ptr<LineSink> LineSink::Open(const std::string& path, OutputFormat format, std::string& error) {
    std::unique_ptr<LineSink> sink(new LineSink(path, format, path.empty() ? STDOUT_FILENO : -1));
    if (path.empty()) {
        sink->openStdout();
    } else if (!sink->openFile()) {
        error = sink->error_;
        return nullptr;
    }
    return sink;
}

void LineSink::openStdout() {
    // stdout is not ours to make non-blocking (its description is shared
    // with the shell), but a pipe's description of our own is: opened
    // again through /proc, it is the same pipe with flags of its own, so
    // a record goes out in one write while the pipe has room and waits
    // (watching for a stop) only when it is full. Where that cannot be
    // done (a socket, a tty, no /proc), the pipe is waited on first.
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        kind_ = Kind::File;
        return;
    }
    if (!S_ISFIFO(st.st_mode)) return;
    const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat again {};
    if (::fstat(fd, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    ownFd_ = true;
    kind_ = Kind::NonBlocking;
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
    const bool known = ::fstat(fd, &st) == 0;
    headerDue_ = !known || st.st_size == 0;
    kind_ = known && S_ISREG(st.st_mode) ? Kind::File : Kind::NonBlocking;
    fd_ = fd;
    ownFd_ = true;
    return true;
}

void LineSink::reopen() {
    if (path_.empty()) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ownFd_ = false;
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

bool LineSink::put(std::string_view bytes) {
    if (fd_ < 0) {
        if (error_.empty()) error_ = "no output open";
        return false;
    }
    const bool waitFirst = kind_ == Kind::Shared;
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (waitFirst && !waitWritable()) return true;
        // A pipe with room takes PIPE_BUF bytes without blocking.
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
            // The line is appended, so where it started is the file's end
            // less what of it went in: only a short write needs to know,
            // so that a disk filling up in its middle leaves no half line.
            struct stat st {};
            if (kind_ == Kind::File && !path_.empty() && done > 0 && ::fstat(fd_, &st) == 0 &&
                ::ftruncate(fd_, st.st_size - static_cast<off_t>(done)) != 0) {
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

bool LineSink::write(const Record& r) {
    std::string_view out;
    switch (format_) {
        case OutputFormat::Json: out = formatter_.json(r); break;
        case OutputFormat::Text: out = formatter_.text(r); break;
        case OutputFormat::Csv: out = formatter_.csv(r, headerDue_); break;
    }
    if (!put(out)) return false;
    headerDue_ = false;
    return true;
}

}  // namespace ph::cli
