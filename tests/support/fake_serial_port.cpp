#include "support/fake_serial_port.h"

#include "protocol/hex_text.h"

#include <algorithm>
#include <sstream>

namespace ph::test {

std::string Hex(const std::vector<std::uint8_t>& bytes) { return SpacedHex(bytes.data(), bytes.size()); }

std::vector<std::uint8_t> Bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::istringstream in(hex);
    std::string pair;
    while (in >> pair) out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return out;
}

bool FakeSerialPort::setCommPort(std::int16_t port) {
    log.push_back("CommPort=" + std::to_string(port));
    if (open || port < 1 || port > maxPort) return false;
    commPort = port;
    return true;
}

bool FakeSerialPort::setSettings(const std::string& s) {
    log.push_back("Settings=" + s);
    if (std::find(refusedSettings.begin(), refusedSettings.end(), s) != refusedSettings.end()) return false;
    settings = s;
    return true;
}

bool FakeSerialPort::setPortOpen(bool o) {
    log.push_back(o ? "PortOpen=1" : "PortOpen=0");
    if (!o) {
        if (closeFails) return false;
        open = false;
        return true;
    }
    if (openFails) return false;
    open = true;
    return true;
}

bool FakeSerialPort::setInputMode(int mode) {
    log.push_back("InputMode=" + std::to_string(mode));
    inputMode = mode;
    return true;
}

bool FakeSerialPort::setInputLen(int len) {
    log.push_back("InputLen=" + std::to_string(len));
    inputLen = len;
    return true;
}

bool FakeSerialPort::setInBufferCount(int count) {
    log.push_back("InBufferCount=" + std::to_string(count));
    inBuffer.clear();
    return true;
}

bool FakeSerialPort::setOutBufferCount(int count) {
    log.push_back("OutBufferCount=" + std::to_string(count));
    return true;
}

bool FakeSerialPort::setSThreshold(int threshold) {
    log.push_back("SThreshold=" + std::to_string(threshold));
    sThreshold = threshold;
    return true;
}

bool FakeSerialPort::setRThreshold(int threshold) {
    log.push_back("RThreshold=" + std::to_string(threshold));
    rThreshold = threshold;
    return true;
}

bool FakeSerialPort::setOutput(const std::vector<std::uint8_t>& bytes) {
    log.push_back("Output=" + Hex(bytes));
    if (!open) return false;
    written.push_back(bytes);
    if (!autoReplies.empty()) {
        auto reply = autoReplies.front();
        autoReplies.pop_front();
        if (schedule) {
            schedule([this, reply] { receive(reply); });
        } else {
            pending.push_back(reply);
        }
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> FakeSerialPort::Input() {
    log.push_back("Input");
    if (!open) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.swap(inBuffer);
    return out;
}

void FakeSerialPort::receive(const std::vector<std::uint8_t>& bytes) {
    inBuffer.insert(inBuffer.end(), bytes.begin(), bytes.end());
    if (rThreshold > 0 && static_cast<int>(inBuffer.size()) >= rThreshold) {
        event = comEvReceive;
        if (onComm) onComm();
    }
}

void FakeSerialPort::deliverPending() {
    while (!pending.empty()) {
        auto reply = pending.front();
        pending.pop_front();
        receive(reply);
    }
}

void FakeSerialPort::raiseEvent(int code) {
    event = code;
    if (onComm) onComm();
}

std::string FakeSerialPort::lastOutputHex() const { return written.empty() ? std::string() : Hex(written.back()); }

}  // namespace ph::test
