#pragma once

#include <QObject>
#include <QSerialPort>
#include <string>

#include "link/port/serial_port.h"

namespace ph {

// SerialPort on a real tty through Qt SerialPort. Lives on the window's
// thread; OnComm is raised from that thread's event loop only, never from
// inside one of the operations, so a handler is never entered twice.
class QtSerialPort final : public QObject, public SerialPort {
    Q_OBJECT
public:
    // COMn links are looked up in settingsFolder (see SettingsFolder()).
    explicit QtSerialPort(std::string settingsFolder, QObject* parent = nullptr);
    ~QtSerialPort() override;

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

    // The device the current port number resolves to (for diagnostics).
    std::string devicePath() const;
    // Why the last open failed (also said on stderr), or empty.
    const std::string& openFault() const { return openFault_; }

    // The most the port keeps unread; a flooding device cannot grow the
    // tool's memory past this.
    static constexpr qint64 kReadBufferLimit = 64 * 1024;

private:
    struct Line {
        qint32 rate = 9600;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::DataBits dataBits = QSerialPort::Data8;
        QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    };
    bool applyLine();
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void raise(int code);
    void reportOpenFault(const std::string& reason);

    std::string settingsFolder_;
    QSerialPort port_;
    std::int16_t commPort_ = 1;
    Line line_;
    int inputMode_ = 0;
    int inputLen_ = 0;
    int sThreshold_ = 0;
    int rThreshold_ = 0;
    int lastEvent_ = comEvNone;
    bool opening_ = false;
    bool lostPending_ = false;
    std::function<void()> onComm_;
    std::string openFault_;
};

}  // namespace ph
