#pragma once

#include <memory>
#include <string>

#include "cli/cli_options.h"
#include "cli/record_sink.h"

namespace ph::cli {

// Records as lines on stdout or appended to a file. Every line goes out in
// one write and is on the file before the next record, so a kill leaves
// only whole lines; a csv header is written once into an empty output.
class LineSink : public RecordSink {
public:
    // Empty path: stdout. Nothing (and the reason in error) when the file
    // cannot be opened for appending.
    static std::unique_ptr<LineSink> Open(const std::string& path, OutputFormat format, std::string& error);
    ~LineSink() override;

    bool write(const Record& r) override;
    // Any other field list (get, set, ports, ...), in the same format.
    bool writeFields(const Fields& f);
    void reopen() override;
    std::string error() const override { return error_; }
    // stdout's reader closed the pipe (EPIPE): for a one-shot command the
    // reader has all it wanted (ports | head -2), not a fault.
    bool readerGone() const { return readerGone_; }
    // Any stdout sink of this process saw it.
    static bool StdoutReaderGone();

private:
    LineSink(std::string path, OutputFormat format, int fd);
    bool put(const std::string& bytes);
    bool openFile();

    std::string path_;
    OutputFormat format_;
    int fd_ = -1;
    bool headerDue_ = true;
    std::string error_;
    bool readerGone_ = false;
};

}  // namespace ph::cli
