#include "link/port/qt_serial_port.h"

#include <QStringList>
#include <cstdio>
#include <cstring>

#include "link/core/device_path.h"
#include "link/core/port_target.h"
#include "link/core/refused_open.h"

namespace ph {

namespace {

constexpr std::int16_t kMaxPort = 255;
constexpr qint32 kMaxRate = 4000000;

}  // namespace

QtSerialPort::QtSerialPort(std::string settingsFolder, QObject* parent)
    : QObject(parent), settingsFolder_(std::move(settingsFolder)) {
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialPort::onReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::onError);
}

QtSerialPort::~QtSerialPort() {
    onComm_ = nullptr;
    if (port_.isOpen()) port_.close();
}

bool QtSerialPort::setCommPort(std::int16_t port) {
    if (port_.isOpen() || port < 1 || port > kMaxPort) return false;
    commPort_ = port;
    return true;
}

std::int16_t QtSerialPort::CommPort() const { return commPort_; }

std::string QtSerialPort::devicePath() const { return ResolveDevicePath(settingsFolder_, commPort_); }

bool QtSerialPort::setSettings(const std::string& settings) {
    const QStringList parts = QString::fromStdString(settings).split(',');
    if (parts.size() != 4) return false;
    bool ok = false;
    const qint64 rate = parts[0].trimmed().toLongLong(&ok);
    if (!ok || rate < 1 || rate > kMaxRate) return false;
    Line next;
    next.rate = static_cast<qint32>(rate);
    const QString parity = parts[1].trimmed().toUpper();
    if (parity == "N") next.parity = QSerialPort::NoParity;
    else if (parity == "E") next.parity = QSerialPort::EvenParity;
    else if (parity == "O") next.parity = QSerialPort::OddParity;
    else if (parity == "M") next.parity = QSerialPort::MarkParity;
    else if (parity == "S") next.parity = QSerialPort::SpaceParity;
    else return false;
    const int bits = parts[2].trimmed().toInt(&ok);
    if (!ok || bits < 5 || bits > 8) return false;
    next.dataBits = static_cast<QSerialPort::DataBits>(bits);
    const QString stop = parts[3].trimmed();
    if (stop == "1") next.stopBits = QSerialPort::OneStop;
    else if (stop == "1.5") next.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == "2") next.stopBits = QSerialPort::TwoStop;
    else return false;

    const Line previous = line_;
    line_ = next;
    if (!port_.isOpen()) return true;
    if (applyLine()) return true;
    // The device refused it: it keeps what it had.
    line_ = previous;
    applyLine();
    return false;
}

bool QtSerialPort::applyLine() {
    bool ok = port_.setBaudRate(line_.rate);
    ok = port_.setParity(line_.parity) && ok;
    ok = port_.setDataBits(line_.dataBits) && ok;
    ok = port_.setStopBits(line_.stopBits) && ok;
    port_.clearError();
    return ok;
}

bool QtSerialPort::PortOpen() const { return port_.isOpen(); }

bool QtSerialPort::setPortOpen(bool open) {
    if (!open) {
        if (port_.isOpen()) port_.close();
        port_.clearError();
        return true;
    }
    if (port_.isOpen()) return true;
    openFault_.clear();
    // The device itself, so that its lock file names it as every other
    // opener does, whichever link led here.
    const PortTarget target = ResolvePortTarget(settingsFolder_, commPort_);
    if (!target.isDevice()) {
        reportOpenFault("names the network address " + target.path + ", which is not a serial device");
        return false;
    }
    if (target.error != 0) {
        reportOpenFault(std::string("cannot be opened: ") + std::strerror(target.error));
        return false;
    }
    port_.setPortName(QString::fromStdString(target.path));
    opening_ = true;
    bool ok = port_.open(QIODevice::ReadWrite);
    if (!ok) {
        const std::string why = port_.errorString().toStdString();
        if (port_.error() == QSerialPort::PermissionError) reportOpenFault(ExplainRefusedOpen(target.path, why).text);
        else reportOpenFault("cannot be opened: " + why);
    }
    if (ok && !applyLine()) {
        reportOpenFault("cannot be set up: " + port_.errorString().toStdString());
        port_.close();
        ok = false;
    }
    opening_ = false;
    port_.clearError();
    if (ok) port_.setReadBufferSize(kReadBufferLimit);
    return ok;
}

bool QtSerialPort::setInputMode(int mode) {
    if (mode != 0 && mode != 1) return false;
    inputMode_ = mode;
    return true;
}

bool QtSerialPort::setInputLen(int len) {
    if (len < 0) return false;
    inputLen_ = len;
    return true;
}

bool QtSerialPort::setInBufferCount(int count) {
    if (count != 0) return false;
    if (!port_.isOpen()) return true;
    port_.clear(QSerialPort::Input);
    port_.readAll();
    port_.clearError();
    return true;
}

bool QtSerialPort::setOutBufferCount(int count) {
    if (count != 0) return false;
    if (!port_.isOpen()) return true;
    const bool ok = port_.clear(QSerialPort::Output);
    port_.clearError();
    return ok;
}

bool QtSerialPort::setSThreshold(int threshold) {
    if (threshold < 0) return false;
    sThreshold_ = threshold;
    return true;
}

bool QtSerialPort::setRThreshold(int threshold) {
    if (threshold < 0) return false;
    rThreshold_ = threshold;
    return true;
}

bool QtSerialPort::setOutput(const std::vector<std::uint8_t>& bytes) {
    if (!port_.isOpen()) return false;
    const auto size = static_cast<qint64>(bytes.size());
    if (port_.write(reinterpret_cast<const char*>(bytes.data()), size) != size) return false;
    // Push the frame to the device now rather than on the next loop turn,
    // so the time on the wire starts at the click.
    port_.flush();
    return true;
}

std::optional<std::vector<std::uint8_t>> QtSerialPort::Input() {
    if (!port_.isOpen()) return std::nullopt;
    const QByteArray data = inputLen_ > 0 ? port_.read(inputLen_) : port_.readAll();
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

int QtSerialPort::CommEvent() const { return lastEvent_; }

void QtSerialPort::setOnComm(std::function<void()> handler) { onComm_ = std::move(handler); }

void QtSerialPort::onReadyRead() {
    if (rThreshold_ > 0 && port_.bytesAvailable() >= rThreshold_) {
        lastEvent_ = comEvReceive;
        if (onComm_) onComm_();
    }
}

void QtSerialPort::onError(QSerialPort::SerialPortError error) {
    int code = comEvNone;
    switch (error) {
        // A device that vanished (an unplugged adapter, a closed
        // pseudo-terminal) keeps failing every read, and Qt keeps reporting
        // it: one event, and the port is closed so the window sees it so.
        case QSerialPort::ResourceError:
        case QSerialPort::ReadError: code = comEventDeviceLost; break;
        case QSerialPort::WriteError:
        case QSerialPort::UnknownError: code = comEventIoError; break;
        default: break;  // open and settings faults are returned by the call
    }
    if (code == comEvNone || opening_ || lostPending_) return;
    if (code == comEventDeviceLost) lostPending_ = true;
    // Qt reports this from inside its own calls; the event goes out later
    // from the loop, and a lost device is closed first so PortOpen tells
    // the truth when the handler looks.
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            if (code == comEventDeviceLost) {
                if (port_.isOpen()) port_.close();
                lostPending_ = false;
            }
            port_.clearError();
            raise(code);
        },
        Qt::QueuedConnection);
}

void QtSerialPort::reportOpenFault(const std::string& reason) {
    openFault_ = "port COM" + std::to_string(commPort_) + " (" + devicePath() + ") " + reason;
    // The window's box is a fixed text; the reason goes to stderr.
    std::fprintf(stderr, "ph-sensor-tool: %s\n", openFault_.c_str());
    std::fflush(stderr);
}

void QtSerialPort::raise(int code) {
    lastEvent_ = code;
    if (onComm_) onComm_();
}

}  // namespace ph
