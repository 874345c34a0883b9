#pragma once

#include <deque>
#include <string>
#include <vector>

#include "link/port/serial_port.h"

namespace ph::test {

// A serial component in memory. Every operation is logged in the order it
// was called ("RThreshold=0", "Output=01 03 ..."), so a test sees the
// exact sequence a handler runs and the exact bytes it writes.
class FakeSerialPort : public SerialPort {
public:
    bool setCommPort(std::int16_t port) override;
    std::int16_t CommPort() const override { return commPort; }
    bool setSettings(const std::string& settings) override;
    bool PortOpen() const override { return open; }
    bool setPortOpen(bool open) override;
    bool setInputMode(int mode) override;
    bool setInputLen(int len) override;
    bool setInBufferCount(int count) override;
    bool setOutBufferCount(int count) override;
    bool setSThreshold(int threshold) override;
    bool setRThreshold(int threshold) override;
    bool setOutput(const std::vector<std::uint8_t>& bytes) override;
    std::optional<std::vector<std::uint8_t>> Input() override;
    int CommEvent() const override { return event; }
    void setOnComm(std::function<void()> handler) override { onComm = std::move(handler); }

    // Bytes arrive from the line; the receive event fires once at least
    // RThreshold bytes wait.
    void receive(const std::vector<std::uint8_t>& bytes);
    // Any other event of the component.
    void raiseEvent(int code);

    // Every frame written, in order.
    std::vector<std::vector<std::uint8_t>> written;
    std::vector<std::string> log;
    std::string lastOutputHex() const;
    void clearLog() { log.clear(); written.clear(); }

    // Knobs for tests.
    bool openFails = false;               // the device is missing or held
    bool closeFails = false;              // the port stays open on close
    std::int16_t maxPort = 255;
    std::vector<std::string> refusedSettings;
    // Replies the fake line gives to each frame written, one per write.
    // They arrive later, as on a real line: through schedule when set
    // (a test with an event loop posts them), else on deliverPending().
    std::deque<std::vector<std::uint8_t>> autoReplies;
    std::function<void(std::function<void()>)> schedule;
    void deliverPending();
    std::deque<std::vector<std::uint8_t>> pending;

    std::int16_t commPort = 1;
    std::string settings = "9600,N,8,1";
    bool open = false;
    int rThreshold = 0;
    int inputLen = 0;
    int inputMode = 0;
    int sThreshold = 0;
    int event = 0;
    std::vector<std::uint8_t> inBuffer;
    std::function<void()> onComm;
};

std::string Hex(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> Bytes(const std::string& hex);

}  // namespace ph::test
