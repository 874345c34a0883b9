#pragma once

#include <memory>
#include <string>

#include "outputs/output_format.h"
#include "poll/record_format.h"
#include "poll/record_sink.h"

namespace ph::cli {

class SignalPipe;

// Records as lines on stdout or appended to a file. Every line goes out in
// one write and is on the file before the next record, so a kill leaves
// only whole lines; a csv header is written once into an empty output.
// A FIFO or pipe whose reader is slow or stuck never holds up a stop: the
// write waits on the reader and on the stop signals together.
class LineSink : public RecordSink {
public:
    // Empty path: stdout. Nothing (and the reason in error) when the file
    // cannot be opened for appending; a FIFO that nobody reads is one.
    static std::unique_ptr<LineSink> Open(const std::string& path, OutputFormat format, std::string& error);
    ~LineSink() override;

    bool write(const Record& r) override;
    // Any other field list (get, set, ports, ...), in the same format.
    bool writeFields(const Fields& f);
    void reopen() override;
    std::string error() const override { return error_; }
    // From now on a write that waits for its reader gives up once a stop
    // is asked for: the line is abandoned, the write reports success, and
    // the caller sees the stop as it would after any other write.
    void watchStop(SignalPipe& stop) { stop_ = &stop; }
    // stdout's reader closed the pipe (EPIPE): for a one-shot command the
    // reader has all it wanted (ports | head -2), not a fault.
    bool readerGone() const { return readerGone_; }
    // Any stdout sink of this process saw it.
    static bool StdoutReaderGone();

private:
    // What the output is, found once when it is opened.
    enum class Kind {
        File,         // a regular file: a write takes the whole line or fails
        NonBlocking,  // our own non-blocking descriptor: write first, wait on EAGAIN
        Shared,       // stdout we cannot make non-blocking: wait first, then PIPE_BUF at most
    };

    LineSink(std::string path, OutputFormat format, int fd);
    bool put(std::string_view bytes);
    bool openFile();
    void openStdout();
    // Until fd_ takes more, or a stop comes (false).
    bool waitWritable();

    std::string path_;
    OutputFormat format_;
    int fd_ = -1;
    bool ownFd_ = false;
    Kind kind_ = Kind::Shared;
    RecordFormatter formatter_;
    bool headerDue_ = true;
    std::string error_;
    SignalPipe* stop_ = nullptr;
    bool readerGone_ = false;
};

}  // namespace ph::cli
