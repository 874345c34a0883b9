#pragma once

#include <string>

#include "link/port/qt_serial_port.h"
#include "link/port/serial_port.h"
#include "link/port/tcp_line_port.h"

namespace ph {

// The port's properties that hold a value, as one (the buffer counts are
// actions on the open line, not values).
struct PortSettings {
    int inputMode = 0;   // 1: binary
    int inputLen = 0;    // 0: take everything
    int sThreshold = 0;
    int rThreshold = 0;  // 0: no receive events
};

// The window's serial component: port n is a tty or a network line, by
// what COMn names each time the port is opened (the Load, a port switch
// and a save all open it). It keeps the settings, and the backend an open
// picks takes them whole; the window is none the wiser.
class ComPort final : public SerialPort {
public:
    explicit ComPort(std::string settingsFolder);
    ~ComPort() override;

    bool setCommPort(std::int16_t port) override;
    std::int16_t CommPort() const override;
    bool setSettings(const std::string& settings) override;
    bool PortOpen() const override;
    bool setPortOpen(bool open) override;
    bool setInputMode(int mode) override;
    bool setInputLen(int len) override;
    bool setInBufferCount(int count) override;
    bool setOutBufferCount(int count) override;
    bool setSThreshold(int threshold) override;
    bool setRThreshold(int threshold) override;
    bool setOutput(const std::vector<std::uint8_t>& bytes) override;
    std::optional<std::vector<std::uint8_t>> Input() override;
    int CommEvent() const override;
    void setOnComm(std::function<void()> handler) override;

    // What the current port number names: the device path, or the URL
    // (for diagnostics).
    std::string devicePath() const;

    // Why the last open failed or the line was lost (also said on
    // stderr), or empty.
    const std::string& openFault() const;

    // A network connect is under way.
    bool connecting() const { return net_.connecting(); }

private:
    void relay(const SerialPort& from);
    // The settings with one changed, if the backend in use takes them.
    bool change(int PortSettings::*field, int value);

    std::string settingsFolder_;
    QtSerialPort tty_;
    TcpLinePort net_;
    SerialPort* active_;  // the backend the last open went to
    PortSettings settings_;
    int lastEvent_ = comEvNone;
    std::function<void()> onComm_;
};

}  // namespace ph
