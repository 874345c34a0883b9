#include "link/port/tcp_line_port.h"

#include <QNetworkProxy>
#include <algorithm>
#include <cstdio>

#include "link/core/keep_alive.h"
#include "link/core/line_url.h"
#include "link/core/port_target.h"

namespace ph {

namespace {

constexpr std::int16_t kMaxPort = 255;
constexpr const char* kBrokenStream = "the connection was dropped: the device server sent a header no MODBUS TCP peer sends";

}  // namespace

TcpLinePort::TcpLinePort(std::string settingsFolder, QObject* parent)
    : QObject(parent), settingsFolder_(std::move(settingsFolder)) {
    // A device server is reached directly; a proxy configured for the
    // web is no way to it.
    socket_.setProxy(QNetworkProxy::NoProxy);
    connectLimit_.setSingleShot(true);
    // A coarse timer may fire 5 % late, and the limit is a promise.
    connectLimit_.setTimerType(Qt::PreciseTimer);
    connect(&connectLimit_, &QTimer::timeout, this, &TcpLinePort::onConnectLimit);
    connect(&socket_, &QTcpSocket::connected, this, &TcpLinePort::onConnected);
    connect(&socket_, &QTcpSocket::readyRead, this, &TcpLinePort::onReadyRead);
    connect(&socket_, &QTcpSocket::disconnected, this, &TcpLinePort::onSocketGone);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &TcpLinePort::onSocketGone);
}

TcpLinePort::~TcpLinePort() {
    onComm_ = nullptr;
    stop();
}

void TcpLinePort::stop() {
    // The state goes first: abort reports the socket's end, and that is
    // no lost line.
    state_ = State::Closed;
    connectLimit_.stop();
    socket_.abort();
    waiting_.clear();
}

bool TcpLinePort::setCommPort(std::int16_t port) {
    if (state_ == State::Open || port < 1 || port > kMaxPort) return false;
    // A connect under way is to the old port's line.
    if (state_ == State::Connecting) stop();
    commPort_ = port;
    return true;
}

std::int16_t TcpLinePort::CommPort() const { return commPort_; }

bool TcpLinePort::setSettings(const std::string&) { return true; }

bool TcpLinePort::PortOpen() const { return state_ == State::Open; }

bool TcpLinePort::setPortOpen(bool open) {
    if (!open) {
        stop();
        return true;
    }
    if (state_ == State::Open) return true;
    stop();
    openFault_.clear();
    const PortTarget target = ResolvePortTarget(settingsFolder_, commPort_);
    url_ = target.path;
    if (target.isDevice()) {
        reportFault("names no network line");
        return false;
    }
    const LineUrlParse parsed = ParseLineUrl(target.path);
    if (!parsed.url) {
        reportFault("names a network line that cannot be used: " + parsed.error);
        return false;
    }
    codec_ = MakeLineCodec(parsed.url->scheme);
    state_ = State::Connecting;
    connectLimit_.start(kConnectLimitMs);
    // A name is looked up on Qt's lookup thread, an address connects
    // without blocking: either way the answer comes through the loop.
    socket_.connectToHost(QString::fromStdString(parsed.url->host), parsed.url->port);
    return state_ != State::Closed;
}

void TcpLinePort::onConnected() {
    if (state_ != State::Connecting) return;
    connectLimit_.stop();
    // A request is one small write; it goes out at once, not when Nagle
    // has waited for more.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Keep-alive with short times: a dead path is told as a lost line,
    // not as a sensor that went silent.
    link::SetKeepAlive(static_cast<int>(socket_.socketDescriptor()));
    socket_.setReadBufferSize(kReadBufferLimit);
    state_ = State::Open;
}

void TcpLinePort::onConnectLimit() {
    if (state_ != State::Connecting) return;
    stop();
    reportFault("could not connect: no answer within " + std::to_string(kConnectLimitMs / 1000) + " s");
}

void TcpLinePort::onSocketGone() {
    if (state_ == State::Connecting) {
        // Refused, unreachable, or a name that does not resolve: the port
        // stays closed with no event, as a tty that cannot be opened.
        if (socket_.state() != QAbstractSocket::UnconnectedState) return;
        const std::string why = socket_.errorString().toStdString();
        stop();
        reportFault("could not connect: " + why);
        return;
    }
    if (state_ == State::Open && socket_.state() != QAbstractSocket::ConnectedState)
        lose("the connection was lost: " + socket_.errorString().toStdString());
}

void TcpLinePort::lose(const std::string& why) {
    reportFault(why);
    state_ = State::Closed;
    waiting_.clear();
    // The socket reports from inside its own calls; the event goes out
    // later from the loop, with the port already closed so PortOpen tells
    // the truth when the handler looks.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (state_ == State::Closed) socket_.abort();
            raise(comEventDeviceLost);
        },
        Qt::QueuedConnection);
}

void TcpLinePort::onReadyRead() {
    if (state_ != State::Open) return;
    pull();
    if (state_ != State::Open) return;
    if (rThreshold_ > 0 && static_cast<qint64>(waiting_.size()) >= rThreshold_) raise(comEvReceive);
}

void TcpLinePort::pull() {
    while (state_ == State::Open && static_cast<qint64>(waiting_.size()) < kReadBufferLimit) {
        const qint64 room = kReadBufferLimit - static_cast<qint64>(waiting_.size());
        const QByteArray chunk = socket_.read(std::min<qint64>(room, 4096));
        if (chunk.isEmpty()) break;
        codec_->fromLine(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                         static_cast<std::size_t>(chunk.size()), waiting_);
        // Nothing after a header that cannot be followed can be trusted.
        if (codec_->broken()) lose(kBrokenStream);
    }
}

// Bytes the socket held while the waiting ones were full get their turn
// once the window has read or dropped some; readyRead will not come again
// for bytes Qt already has.
void TcpLinePort::pullLater() {
    if (pullQueued_ || socket_.bytesAvailable() == 0) return;
    pullQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            pullQueued_ = false;
            onReadyRead();
        },
        Qt::QueuedConnection);
}

bool TcpLinePort::setInputMode(int mode) { return mode == 0 || mode == 1; }

bool TcpLinePort::setInputLen(int len) {
    if (len < 0) return false;
    inputLen_ = len;
    return true;
}

bool TcpLinePort::setInBufferCount(int count) {
    if (count != 0) return false;
    if (state_ != State::Open) return true;
    waiting_.clear();
    // What the socket holds is dropped too, but through the codec: a
    // MODBUS TCP stream cut in the middle of an ADU could not be followed.
    std::vector<std::uint8_t> dropped;
    while (state_ == State::Open) {
        const QByteArray chunk = socket_.read(4096);
        if (chunk.isEmpty()) break;
        codec_->fromLine(reinterpret_cast<const std::uint8_t*>(chunk.constData()),
                         static_cast<std::size_t>(chunk.size()), dropped);
        dropped.clear();
        if (codec_->broken()) lose(kBrokenStream);
    }
    return true;
}

// Each frame is flushed to the system as it is written: nothing waits in
// the backend to be dropped.
bool TcpLinePort::setOutBufferCount(int count) { return count == 0; }

bool TcpLinePort::setSThreshold(int threshold) { return threshold >= 0; }

bool TcpLinePort::setRThreshold(int threshold) {
    if (threshold < 0) return false;
    rThreshold_ = threshold;
    return true;
}

bool TcpLinePort::setOutput(const std::vector<std::uint8_t>& bytes) {
    if (state_ != State::Open) return false;
    // A device server that stopped reading cannot make the tool hoard
    // requests.
    if (socket_.bytesToWrite() > kReadBufferLimit) return false;
    const std::optional<std::vector<std::uint8_t>> line = codec_->toLine(bytes);
    if (!line) return false;
    const auto size = static_cast<qint64>(line->size());
    if (socket_.write(reinterpret_cast<const char*>(line->data()), size) != size) return false;
    socket_.flush();
    return true;
}

std::optional<std::vector<std::uint8_t>> TcpLinePort::Input() {
    if (state_ != State::Open) return std::nullopt;
    const std::size_t n =
        inputLen_ > 0 ? std::min(waiting_.size(), static_cast<std::size_t>(inputLen_)) : waiting_.size();
    std::vector<std::uint8_t> block(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    pullLater();
    return block;
}

int TcpLinePort::CommEvent() const { return lastEvent_; }

void TcpLinePort::setOnComm(std::function<void()> handler) { onComm_ = std::move(handler); }

void TcpLinePort::reportFault(const std::string& reason) {
    openFault_ = "port COM" + std::to_string(commPort_) + " (" + url_ + ") " + reason;
    // The window's box is a fixed text; the reason goes to stderr.
    std::fprintf(stderr, "ph-sensor-tool: %s\n", openFault_.c_str());
    std::fflush(stderr);
}

void TcpLinePort::raise(int code) {
    lastEvent_ = code;
    if (onComm_) onComm_();
}

}  // namespace ph
