#pragma once

#include <memory>
#include <string>

#include "link/core/device_watch.h"
#include "link/line/line.h"
#include "link/line/line_exchange.h"

class QSerialPort;

// The line on a serial port. Qt SerialPort opens and sets it up (lock
// file, exclusive use, rate, framing); every byte then goes straight
// through the descriptor with poll, read and write, so a request costs two
// polls, one write and one read, with no buffer copied in between.
namespace ph::link {

class SerialLine : public Line {
public:
    // A fault of the machine that the line works around (no watch for a
    // returning device) is said through the line's notes.
    SerialLine(StopSignals& stops, std::string path, int baud, bool rs485, bool verbose);
    ~SerialLine() override;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    OpenResult open() override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    std::string name() const override { return path_; }
    std::size_t drain() override;
    Exchange exchange(const RequestFrame& frame, const ExpectedReply& expected,
                      std::chrono::milliseconds timeout) override;
    SteadyClock::time_point lastActivity() const override { return lastActivity_; }
    WaitEnd waitUntil(SteadyClock::time_point t, bool watchForReturn) override;
    SteadyClock::time_point now() const override { return SteadyClock::now(); }
    WallClock::time_point wallNow() const override { return WallClock::now(); }

private:
    using Read = LineRead;
    // One read into buf; n gets the count.
    Read readSome(std::uint8_t* buf, std::size_t size, std::size_t& n);
    bool writeAll(const RequestFrame& frame, SteadyClock::time_point deadline);

    StopSignals& stops_;
    std::string path_;
    int baud_;
    bool rs485_;
    bool verbose_;
    std::unique_ptr<QSerialPort> port_;
    int fd_ = -1;
    SteadyClock::time_point lastActivity_{};
    DeviceWatch watch_;
    bool watchArmed_ = false;
    bool watchFailed_ = false;
};

}  // namespace ph::link
