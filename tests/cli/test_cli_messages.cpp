// What the tool says when a port, an option or a key is not what the
// operator meant: each message names the mistake and what to write
// instead, and a repeated one cannot flood the log.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "cli_run.h"

namespace ph::clitest {
namespace {

TEST(CliMessages, SayWhatWasWrongAndWhatToDo) {
    TempDir dir;
    e2e::SimProcess good;
    const std::string port = StartSim(good, dir, {"--fixed"});
    ASSERT_FALSE(port.empty()) << good.error();
    const std::string typo = dir / "typo.conf";
    std::ofstream(typo) << "port=" << port << "\nintervall=100\n";
    const std::string scheme = dir / "scheme.conf";
    std::ofstream(scheme) << "port=modbus://127.0.0.1:502\ninterval=100\n";

    struct Row {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::vector<const char*> says;
    };
    const Row rows[] = {
        {"COM name in small letters", {"read", "--port", "com1"}, 2, {"in capitals, COM1", "'ph-sensor-cli ports'"}},
        // Without the check poll would wait for a path "com1" forever.
        {"poll on it too", {"poll", "--interval", "100", "--port", "com1"}, 2, {"in capitals, COM1"}},
        {"COM name past the window's", {"read", "--port", "COM17"}, 2, {"COM1 to COM16", "'ph-sensor-cli ports'"}},
        {"COM0", {"read", "--port", "COM0"}, 2, {"COM1 to COM16"}},
        {"URL with one slash", {"read", "--port", "tcp:/127.0.0.1:502"}, 2,
         {"one slash", "write tcp://127.0.0.1:502"}},
        {"unknown scheme", {"read", "--port", "modbus://127.0.0.1:502"}, 2,
         {"unknown scheme 'modbus'", "rtu-over-tcp://HOST:PORT", "tcp://HOST[:PORT]"}},
        // A service with it would otherwise restart every few seconds
        // forever on exit 3.
        {"unknown scheme in a config", {"poll", "--config", scheme}, 2, {"unknown scheme 'modbus'"}},
        {"scheme in capitals", {"read", "--port", "TCP://127.0.0.1:502"}, 2, {"small letters"}},
        {"page port out of range", {"poll", "--interval", "100", "--port", port, "--http", ":99999"}, 2,
         {"--http: the port is a number from", "to 65535, got '99999'"}},
        {"mistyped option", {"poll", "--intervall", "100", "--port", port}, 2,
         {"unknown option '--intervall'", "did you mean --interval?", "try ph-sensor-cli poll --help"}},
        {"mistyped option, no command", {"--intervall", "100"}, 2, {"did you mean --interval?", "ph-sensor-cli --help"}},
        {"no near option", {"read", "--colour", "red", "--port", port}, 2, {"unknown option '--colour' (try"}},
        {"mistyped key", {"poll", "--config", typo}, 2, {"unknown key 'intervall'; did you mean 'interval'?"}},
    };
    for (const Row& r : rows) {
        const CliRun run = RunCli(r.args);
        EXPECT_EQ(run.status, r.code) << r.what << "\n" << run.err;
        for (const char* part : r.says) EXPECT_NE(run.err.find(part), std::string::npos) << r.what << "\n" << run.err;
    }
    // A path that does not exist is still a path: poll waits for it.
    const CliRun waits = RunCli({"poll", "--interval", "100", "--duration", "1", "--port", dir / "later"});
    EXPECT_NE(waits.err.find("waiting for it"), std::string::npos) << waits.err;
    EXPECT_NE(waits.status, 2) << waits.err;
}

// A COMn that does not lead where the operator thinks (no link, so the
// fallback /dev/ttyS<n-1>, a real port) shows as a silent sensor: the
// timeout says where the port led.
TEST(CliMessages, ATimeoutNamesTheDeviceThePortLedTo) {
    TempDir dir;
    e2e::SimProcess silent;
    const std::string pty = StartSim(silent, dir, {"--fixed", "--drop-every", "1"}, "COM4");
    ASSERT_FALSE(pty.empty()) << silent.error();
    const CliRun run = RunCliCopiedInto(dir.path(), {"read", "--port", "COM4", "--timeout", "100", "--retries", "0"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("no reply (timeout) on COM4, which led to " + silent.slavePath()), std::string::npos)
        << run.err;
}

TEST(CliMessages, AFileNamedForAnotherFormatIsWarnedOfOnce) {
    TempDir dir;
    e2e::SimProcess sim;
    const std::string port = StartSim(sim, dir, {"--fixed"});
    ASSERT_FALSE(port.empty()) << sim.error();
    const auto poll = [&](const std::string& name, std::vector<std::string> more) {
        std::vector<std::string> args{"poll", "--interval", "50", "--count", "1", "--port", port, "--output", dir / name};
        args.insert(args.end(), more.begin(), more.end());
        return RunCli(args);
    };
    const CliRun text = poll("line-a.json", {});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.err.find("records are written as text (the format in use); --format json (format=json in a "
                            "configuration) writes JSON"),
              std::string::npos)
        << text.err;
    // The format is not guessed from the name: the file holds text.
    EXPECT_EQ(ReadFile(dir / "line-a.json").rfind("time", 0), 0u);
    const CliRun csv = poll("log.csv", {"--format", "json"});
    EXPECT_NE(csv.err.find("--format csv"), std::string::npos) << csv.err;
    for (const auto& [name, format] : {std::pair{"a.json", "json"}, {"a.jsonl", "json"}, {"a.csv", "csv"},
                                       {"a.log", "json"}, {"a.txt", "text"}}) {
        const CliRun fit = poll(name, {"--format", format});
        EXPECT_EQ(fit.err.find("warning"), std::string::npos) << name << "\n" << fit.err;
    }
}

// A device server that answers every request with a header no MODBUS TCP
// peer sends: the line is dropped and made again on every tick.
class BadHeaderServer {
public:
    BadHeaderServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~BadHeaderServer() {
        done_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    void run() {
        while (!done_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            unsigned char req[260];
            const ssize_t n = ::recv(c, req, sizeof req, 0);
            if (n >= 7) {
                // The transaction id echoed, protocol id 7 where 0 belongs.
                const unsigned char reply[] = {req[0], req[1], 0, 7, 0, 9, req[6], 3, 6, 0, 1, 0, 2, 0, 3};
                [[maybe_unused]] const ssize_t w = ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
                unsigned char more[260];
                while (::recv(c, more, sizeof more, 0) > 0) {
                }
            }
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(CliMessages, AFaultOnEveryTickIsSaidOnceAndSummedUp) {
    BadHeaderServer server;
    const CliRun run = RunCli({"poll", "--interval", "50", "--duration", "3", "--port", server.url()});
    const auto said = Lines(run.err);
    // 60 ticks, each dropping and making the line again: the first drop,
    // one summary before the closing line, and that line.
    EXPECT_LE(said.size(), 5u) << run.err;
    EXPECT_NE(run.err.find("the device server sent a header no MODBUS TCP peer sends"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("more messages of the port lost and back, the latest cause: "), std::string::npos)
        << run.err;
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().find("poll: sent"), std::string::npos) << run.err;
}

// A serial line whose every reply has a bad check: the records say so,
// the log does not repeat it.
TEST(CliMessages, ABadCheckOnEveryReplyDoesNotFillTheLog) {
    TempDir dir;
    e2e::SimProcess sim;
    const std::string port = StartSim(sim, dir, {"--fixed", "--corrupt-crc-every", "1"});
    ASSERT_FALSE(port.empty()) << sim.error();
    const CliRun run = RunCli({"poll", "--interval", "50", "--duration", "2", "--port", port});
    EXPECT_LE(Lines(run.err).size(), 2u) << run.err;
    EXPECT_NE(run.out.find("crc"), std::string::npos);
}

}  // namespace
}  // namespace ph::clitest
