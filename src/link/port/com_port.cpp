/*
 * Presents one serial port to its user and passes the work to a tty backend or a network backend.
 * Both are kept at the same port number and settings text; setPortOpen resolves the number at each
 * open, points active_ at the matching backend and hands it the stored values before opening.
 * Later calls for data go through active_. Events of both backends come back through relay, which
 * records the event and then calls the user's handler.
 */
#include "link/port/com_port.h"

#include "link/core/port_target.h"

namespace ph {

namespace {

// Both backends judge each value alike, so the one in use speaks for the
// other.
bool Hand(SerialPort& port, const PortSettings& s) {
    // Each result is kept in its own variable so that all four setters run; joined directly with
    // &&, a refusal would keep the later values from the backend.
    const bool mode = port.setInputMode(s.inputMode);
    const bool len = port.setInputLen(s.inputLen);
    const bool sThreshold = port.setSThreshold(s.sThreshold);
    const bool rThreshold = port.setRThreshold(s.rThreshold);
    return mode && len && sThreshold && rThreshold;
}

}  // namespace

ComPort::ComPort(std::string settingsFolder)
    : settingsFolder_(settingsFolder), tty_(settingsFolder), net_(settingsFolder), active_(&tty_) {
    tty_.setOnComm([this] { relay(tty_); });
    net_.setOnComm([this] { relay(net_); });
}

// The backends are destroyed after this body, and after onComm_, which is declared last. Their
// handlers capture this, so an event raised during their teardown would otherwise reach a
// half-destroyed object.
ComPort::~ComPort() {
    onComm_ = nullptr;
    tty_.setOnComm(nullptr);
    net_.setOnComm(nullptr);
}

void ComPort::relay(const SerialPort& from) {
    // Stored before the handler runs, because the handler may ask CommEvent() what happened.
    lastEvent_ = from.CommEvent();
    if (onComm_) onComm_();
}

// Refused while a backend is open. Both get the number, so tty_.CommPort() answers for the pair
// and either one can be opened next.
bool ComPort::setCommPort(std::int16_t port) {
    if (PortOpen()) return false;
    const bool tty = tty_.setCommPort(port);
    const bool net = net_.setCommPort(port);
    return tty && net;
}

std::int16_t ComPort::CommPort() const { return tty_.CommPort(); }

std::string ComPort::devicePath() const {
    const PortTarget target = ResolvePortTarget(settingsFolder_, tty_.CommPort());
    return target.isDevice() ? tty_.devicePath() : target.path;
}

// The tty backend judges the text; a network line takes whatever it took.
bool ComPort::setSettings(const std::string& settings) {
    // A text the tty refuses is not passed on, so the network backend is not given it either.
    if (!tty_.setSettings(settings)) return false;
    net_.setSettings(settings);
    return true;
}

bool ComPort::PortOpen() const { return tty_.PortOpen() || net_.PortOpen(); }

bool ComPort::setPortOpen(bool open) {
    if (!open) {
        // Both are closed, whichever is active, and the second call is made even if the first
        // fails.
        const bool tty = tty_.setPortOpen(false);
        const bool net = net_.setPortOpen(false);
        return tty && net;
    }
    // An open port stays on its backend: a change in what the number names takes effect at the
    // next close and open.
    if (PortOpen()) return true;
    if (!ResolvePortTarget(settingsFolder_, tty_.CommPort()).isDevice()) {
        // Switched before the open, so that openFault() speaks for the backend being tried even if
        // the open fails.
        active_ = &net_;
        // The values go in before the open, so thresholds and input mode already hold for the
        // first bytes. The result needs no test: settings_ contains defaults or values that passed
        // change().
        Hand(net_, settings_);
        return net_.setPortOpen(true);
    }
    // A connect still running to a line COMn no longer names must not
    // land later.
    net_.setPortOpen(false);
    active_ = &tty_;
    Hand(tty_, settings_);
    return tty_.setPortOpen(true);
}

const std::string& ComPort::openFault() const { return active_ == &net_ ? net_.openFault() : tty_.openFault(); }

// Works on a copy: setRThreshold(1) hands over the three current values plus the new one, and
// settings_ changes only if all are taken. The idle backend is not told; it gets the whole set
// when an open picks it.
bool ComPort::change(int PortSettings::*field, int value) {
    PortSettings next = settings_;
    next.*field = value;
    if (!Hand(*active_, next)) return false;
    settings_ = next;
    return true;
}

bool ComPort::setInputMode(int mode) { return change(&PortSettings::inputMode, mode); }
bool ComPort::setInputLen(int len) { return change(&PortSettings::inputLen, len); }
bool ComPort::setSThreshold(int threshold) { return change(&PortSettings::sThreshold, threshold); }
bool ComPort::setRThreshold(int threshold) { return change(&PortSettings::rThreshold, threshold); }

// The closed backend has nothing to drop, and both take only 0.
bool ComPort::setInBufferCount(int count) { return active_->setInBufferCount(count); }
bool ComPort::setOutBufferCount(int count) { return active_->setOutBufferCount(count); }

bool ComPort::setOutput(const std::vector<std::uint8_t>& bytes) { return active_->setOutput(bytes); }

std::optional<std::vector<std::uint8_t>> ComPort::Input() { return active_->Input(); }

int ComPort::CommEvent() const { return lastEvent_; }

// An empty handler is allowed; relay then just records the event.
void ComPort::setOnComm(std::function<void()> handler) { onComm_ = std::move(handler); }

}  // namespace ph
