/*
 * Calls go straight to the wrapped port and its results come back as they are. Around three of
 * them, setOutput, Input and setOnComm, protected hooks let a subclass watch. The event hooks run
 * only while a handler is set, since setOnComm does the wrapping.
 */
#pragma once

#include <utility>

#include "link/port/serial_port.h"

namespace ph {

// A SerialPort that hands every operation to another one unchanged, with
// hooks to watch what crosses: the frames sent, the blocks read and the
// events raised. Monitors and measurements sit here instead of changing
// the window or the backend.
class ForwardingSerialPort : public SerialPort {
public:
    explicit ForwardingSerialPort(SerialPort& inner) : inner_(inner) {}

    bool setCommPort(std::int16_t port) override { return inner_.setCommPort(port); }
    std::int16_t CommPort() const override { return inner_.CommPort(); }
    bool setSettings(const std::string& settings) override { return inner_.setSettings(settings); }
    bool PortOpen() const override { return inner_.PortOpen(); }
    bool setPortOpen(bool open) override { return inner_.setPortOpen(open); }
    bool setInputMode(int mode) override { return inner_.setInputMode(mode); }
    bool setInputLen(int len) override { return inner_.setInputLen(len); }
    bool setInBufferCount(int count) override { return inner_.setInBufferCount(count); }
    bool setOutBufferCount(int count) override { return inner_.setOutBufferCount(count); }
    bool setSThreshold(int threshold) override { return inner_.setSThreshold(threshold); }
    bool setRThreshold(int threshold) override { return inner_.setRThreshold(threshold); }
    bool setOutput(const std::vector<std::uint8_t>& bytes) override {
        // Runs before the write, so a frame the inner port then refuses is seen too.
        onOutput(bytes);
        return inner_.setOutput(bytes);
    }
    std::optional<std::vector<std::uint8_t>> Input() override {
        auto block = inner_.Input();
        // The block may be nullopt, as from a closed port; an override must test it.
        onInput(block);
        return block;
    }
    int CommEvent() const override { return inner_.CommEvent(); }
    void setOnComm(std::function<void()> handler) override {
        // Wrapped in the lambda, an empty handler would look set and throw std::bad_function_call
        // when called.
        if (!handler) {
            inner_.setOnComm(nullptr);
            return;
        }
        inner_.setOnComm([this, handler = std::move(handler)] {
            // Read once, so both hooks get the same code whatever the handler does.
            const int code = inner_.CommEvent();
            beforeEvent(code);
            handler();
            afterEvent(code);
        });
    }

protected:
    virtual void onOutput(const std::vector<std::uint8_t>&) {}
    virtual void onInput(const std::optional<std::vector<std::uint8_t>>&) {}
    virtual void beforeEvent(int) {}
    virtual void afterEvent(int) {}

private:
    // Not owned; must outlive this object, whose address its stored handler captures.
    SerialPort& inner_;
};

}  // namespace ph
