/*
 * Writes a mosquitto configuration into the test's folder, runs the broker on it as a child and
 * reports it ready once a TCP connection succeeds. The port is picked at construction and the
 * configuration written at the first start, so stop() followed by start() brings back the same
 * broker with its saved database. The child's pid is the shared state: a positive value means
 * there is a process to signal and reap, and -1 means there is none.
 */
#include "broker_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim_process.h"

namespace ph::mqtt::test {

namespace {

// A port the kernel just handed out on loopback; the broker binds it a
// moment later.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // The address was zeroed, so bind asks for port 0 and the kernel picks a free one, which
    // getsockname then reads back. The result is 0 if either call fails.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool Accepts(const std::string& address, int port) {
    sockaddr_storage s{};
    socklen_t size = 0;
    if (address.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        size = sizeof *a;
    }
    const int fd = ::socket(s.ss_family, SOCK_STREAM, 0);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&s), size) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::string MosquittoBinary() {
    const std::string found = ph::e2e::FindProgram("mosquitto");
    if (!found.empty()) return found;
    // /usr/sbin is often not on an ordinary user's PATH, so it is tried by its full path as well.
    return ::access("/usr/sbin/mosquitto", X_OK) == 0 ? "/usr/sbin/mosquitto" : std::string();
}

bool RunToEnd(const std::vector<std::string>& argv, std::string* error) {
    const ph::e2e::RunResult r = ph::e2e::RunProgram(argv);
    if (r.status != 0 && error) *error = argv[0] + " failed (" + std::to_string(r.status) + "): " + r.output;
    return r.status == 0;
}

BrokerProcess::BrokerProcess(std::string folder) : folder_(std::move(folder)), port_(FreePort()) {}

BrokerProcess::~BrokerProcess() { stop(); }

bool BrokerProcess::start(const BrokerConfig& config) {
    const std::string binary = MosquittoBinary();
    if (binary.empty()) {
        error_ = "mosquitto is not installed";
        return false;
    }
    // Only the first call's config counts. A later start ignores its argument and reuses the file,
    // address and port, so clients can reconnect to where they were.
    if (!configured_) {
        configured_ = true;
        // Run as whoever runs the test: as root mosquitto would otherwise
        // drop to its own user, who cannot reach the test's folder.
        const passwd* me = ::getpwuid(::geteuid());
        std::ofstream conf(folder_ + "/mosquitto.conf");
        address_ = config.address;
        conf << "listener " << port_ << " " << address_ << "\n"
             << "persistence true\n"
             << "persistence_location " << folder_ << "/\n"
             << "autosave_interval 1\n"
             << "autosave_on_changes true\n"
             << "log_dest file " << folder_ << "/broker.log\n"
             << "log_type all\n";
        if (me) conf << "user " << me->pw_name << "\n";
        // A password file turns anonymous logins off; without one anybody may connect. The setting
        // is written out in both cases rather than left to mosquitto's default.
        if (config.passwordFile.empty()) {
            conf << "allow_anonymous true\n";
        } else {
            conf << "allow_anonymous false\npassword_file " << config.passwordFile << "\n";
        }
        // certFile alone decides on TLS: without it caFile, keyFile and requireClientCert have no
        // effect.
        if (!config.certFile.empty()) {
            conf << "cafile " << config.caFile << "\ncertfile " << config.certFile << "\nkeyfile " << config.keyFile
                 << "\nrequire_certificate " << (config.requireClientCert ? "true" : "false") << "\n";
        }
    }
    pid_ = ph::e2e::SpawnPiped({binary, "-c", folder_ + "/mosquitto.conf"}, true, out_);
    if (pid_ < 0) {
        error_ = "cannot start mosquitto";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ph::e2e::kPatienceMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // An accepted connection is the sign of readiness, as the process exists well before its
        // listener does.
        if (Accepts(address_, port_)) return true;
        int status = 0;
        // A broker that has already exited, over a bad configuration say, is reported at once with
        // its log instead of after the full patience. It is reaped here, so pid_ is cleared to
        // keep stop() from signalling a pid that may be reused.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "mosquitto exited at start: " + log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "mosquitto does not take connections on port " + std::to_string(port_);
    return false;
}

void BrokerProcess::stop() {
    // A frozen broker would not act on SIGTERM while stopped, so SIGCONT goes first; otherwise the
    // wait below would not end. A broker that is not frozen ignores the extra signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

void BrokerProcess::freeze() {
    // The kernel keeps the sockets of a stopped process open and still acknowledges TCP data, so
    // clients notice only the missing MQTT answers.
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void BrokerProcess::thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::string BrokerProcess::log() const {
    std::ifstream in(folder_ + "/broker.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace ph::mqtt::test
