#pragma once

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "link/core/line_codec.h"
#include "link/port/serial_port.h"

namespace ph {

// SerialPort on a network line: port n is the URL its COMn link names
// (see ResolvePortTarget), reached through Qt Network on the window's thread.
// The window sees RTU frames both ways whatever the line carries (see
// LineCodec), and the same events as from a tty: a receive event once at
// least RThreshold bytes wait, and a lost device, with the port closed,
// when the connection drops.
//
// Opening only starts the connect, so the window keeps painting and
// answering while it runs; it gives up after kConnectLimitMs. Until it
// succeeds PortOpen reads false: the line is not held yet, and a request
// then is told the port is closed, as one to a tty that did not open. A
// connect that fails raises no event, like a tty's failed open.
class TcpLinePort final : public QObject, public SerialPort {
    Q_OBJECT
public:
    explicit TcpLinePort(std::string settingsFolder, QObject* parent = nullptr);
    ~TcpLinePort() override;

    bool setCommPort(std::int16_t port) override;
    std::int16_t CommPort() const override;
    // The rate and framing are the device server's business: any text is
    // taken and changes nothing.
    bool setSettings(const std::string& settings) override;
    bool PortOpen() const override;
    // True when the connect started; PortOpen follows its outcome.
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

    bool connecting() const { return state_ == State::Connecting; }
    // Why the last open or connect failed or the line was lost (also said
    // on stderr), or empty.
    const std::string& openFault() const { return openFault_; }

    static constexpr int kConnectLimitMs = 3000;
    // The most the port keeps unread, as on the tty backend; beyond it the
    // socket stops reading and TCP holds the sender back.
    static constexpr qint64 kReadBufferLimit = 64 * 1024;

private:
    enum class State { Closed, Connecting, Open };
    void stop();
    void onConnected();
    void onConnectLimit();
    void onSocketGone();
    void onReadyRead();
    // Moves what the socket holds into the waiting bytes, up to the limit.
    void pull();
    void pullLater();
    void lose(const std::string& why);
    void reportFault(const std::string& reason);
    void raise(int code);

    std::string settingsFolder_;
    QTcpSocket socket_;
    QTimer connectLimit_;
    std::unique_ptr<LineCodec> codec_;
    std::vector<std::uint8_t> waiting_;  // received, in RTU form, unread
    State state_ = State::Closed;
    std::int16_t commPort_ = 1;
    int inputLen_ = 0;
    int rThreshold_ = 0;
    int lastEvent_ = comEvNone;
    bool pullQueued_ = false;
    std::function<void()> onComm_;
    std::string url_;
    std::string openFault_;
};

}  // namespace ph
