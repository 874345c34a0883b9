#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A mosquitto of the test's own on 127.0.0.1 (or the address given) at a free port, with its own
// configuration and persistence folder. A broker the system may run on
// 1883 is never used nor touched.
namespace ph::mqtt::test {

struct BrokerConfig {
    std::string passwordFile;  // mosquitto_passwd file: logins required
    std::string caFile, certFile, keyFile;  // TLS listener when certFile is set
    bool requireClientCert = false;         // signed by caFile
    std::string address = "127.0.0.1";      // the one address it listens on
};

class BrokerProcess {
public:
    // The folder holds the configuration, the database and the log.
    explicit BrokerProcess(std::string folder);
    ~BrokerProcess();
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    // Writes the configuration (the first time; a restart keeps it and the
    // port, chosen at construction) and waits until the port takes
    // connections.
    bool start(const BrokerConfig& config = {});
    // SIGTERM and wait: the broker saves its database on the way out.
    void stop();
    // SIGSTOP and SIGCONT: a broker whose connections stay up but which
    // answers nothing, as a hung one would.
    void freeze();
    void thaw();
    int port() const { return port_; }
    const std::string& error() const { return error_; }
    std::string log() const;

private:
    std::string folder_;
    int port_ = 0;
    std::string address_;
    bool configured_ = false;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string error_;
};

// The mosquitto binary, or empty.
std::string MosquittoBinary();
// Runs a program to its end; true on exit status 0, else the output in `error`.
bool RunToEnd(const std::vector<std::string>& argv, std::string* error = nullptr);

}  // namespace ph::mqtt::test
