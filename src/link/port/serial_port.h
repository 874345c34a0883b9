#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ph {

// Codes CommEvent reports. 2 is the one the window decodes; every other
// code is counted and otherwise ignored.
enum CommEventCode : int {
    comEvNone = 0,
    comEvReceive = 2,       // at least RThreshold bytes wait
    comEventBreak = 1001,   // break received
    comEventFrame = 1004,   // framing error
    comEventOverrun = 1006, // bytes lost in the device
    comEventRxOver = 1008,  // receive buffer overflow
    comEventRxParity = 1009,
    comEventTxFull = 1010,
    comEventDeviceLost = 1100,  // the device went away; the port is now closed
    comEventIoError = 1101,     // any other read or write fault
};

// What the window needs of its serial-port component. The operations keep
// the names of the properties the window's handlers use. Every operation
// returns false on a fault the caller can detect; all but Output, Input
// and CommEvent are accepted while the port is closed.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    virtual bool setCommPort(std::int16_t port) = 0;  // only while closed
    virtual std::int16_t CommPort() const = 0;
    // "rate,N,8,1"; a refused text leaves the previous settings.
    virtual bool setSettings(const std::string& settings) = 0;
    virtual bool PortOpen() const = 0;
    // A failed open leaves the port closed.
    virtual bool setPortOpen(bool open) = 0;
    virtual bool setInputMode(int mode) = 0;      // 1: binary
    virtual bool setInputLen(int len) = 0;        // 0: take everything
    virtual bool setInBufferCount(int count) = 0; // 0: drop unread bytes
    virtual bool setOutBufferCount(int count) = 0;// 0: drop unsent bytes
    virtual bool setSThreshold(int threshold) = 0;
    // 0: no receive events; n: one event once at least n bytes wait.
    virtual bool setRThreshold(int threshold) = 0;
    // The bytes go onto the line in index order; only while open.
    virtual bool setOutput(const std::vector<std::uint8_t>& bytes) = 0;
    // All waiting bytes (or InputLen of them); nothing when closed.
    virtual std::optional<std::vector<std::uint8_t>> Input() = 0;
    virtual int CommEvent() const = 0;
    // Raised on the window's thread for every event of any kind.
    virtual void setOnComm(std::function<void()> handler) = 0;
};

}  // namespace ph
