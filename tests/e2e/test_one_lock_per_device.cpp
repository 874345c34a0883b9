// One device, one lock, whatever name reached it. Root is not stopped by
// a terminal's exclusive mode, so between our programs the lock file is
// all that refuses a second opener: the window, the command-line tool and
// a second window must lock the device itself, not the link they opened.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <termios.h>

#include "link/port/qt_serial_port.h"
#include "sim_process.h"
#include "support/private_lock_folder.h"
#include "support/pty_pair.h"
#include "support/recording_message_sink.h"
#include "ui/frm_main.h"

namespace ph::e2e {
namespace {

const QString kOpenError = "打开串口出错，请确定串口是否已被占用";

// A window as the program starts one: its port component, the window, Load().
struct Window {
    explicit Window(const std::string& folder) : port(folder), w(port, sink, QString::fromStdString(folder)) {
        std::ofstream(folder + "/comm.set") << "1,9600\r\n";
        w.setNumberFormat(NumberFormat{"."});
        w.Load();
    }
    // Asks for the data once; true when the reply reached the boxes.
    bool answers() {
        w.txtValue(2)->clear();
        w.on_comDoOnce_Click();
        return test::WaitFor([&] { return w.txtValue(2)->text() == "10"; }, kPatienceMs);
    }
    QtSerialPort port;
    test::RecordingMessageSink sink;
    frmMain w;
};

class OneLockPerDevice : public ::testing::Test {
protected:
    void SetUp() override {
        for (const QTemporaryDir* d : {&held, &direct, &chained}) ASSERT_TRUE(d->isValid());
        ASSERT_TRUE(sim.start({"--fixed", "--link", com1(held)})) << sim.error();
        device = sim.slavePath();
        // The same device by its path and through a link to the link.
        ASSERT_EQ(::symlink(device.c_str(), com1(direct).c_str()), 0);
        ASSERT_EQ(::symlink(com1(held).c_str(), com1(chained).c_str()), 0);
    }

    static std::string com1(const QTemporaryDir& d) { return d.filePath("COM1").toStdString(); }
    std::vector<std::string> names() const { return {com1(held), device, com1(chained)}; }

    // Each command on each name is refused with exit code 3.
    void expectCliRefused() {
        for (const std::string& name : names()) {
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{PH_CLI_BINARY, "read", "--port", name},
                  std::vector<std::string>{PH_CLI_BINARY, "poll", "--interval", "100", "--count", "2", "--port",
                                           name}}) {
                const RunResult r = RunProgram(args);
                EXPECT_EQ(r.status, 3) << args[1] << " on " << name << ": " << r.output;
                EXPECT_NE(r.output.find("busy: in use by process"), std::string::npos) << r.output;
            }
        }
    }

    // A second window in a folder whose COM1 leads to the device by each
    // name: its port stays closed and a request shows the open-error box.
    void expectWindowsRefused() {
        for (const QTemporaryDir* folder : {&held, &direct, &chained}) {
            Window second(folder->path().toStdString());
            EXPECT_FALSE(second.port.PortOpen()) << "a second window opened " << com1(*folder);
            EXPECT_NE(second.port.openFault().find("busy: in use by process"), std::string::npos)
                << second.port.openFault();
            second.w.on_comDoOnce_Click();
            EXPECT_EQ(second.sink.lastText(), kOpenError) << com1(*folder);
        }
    }

    QTemporaryDir held, direct, chained;
    SimProcess sim;
    std::string device;
};

TEST_F(OneLockPerDevice, TheWindowKeepsItsPortAgainstEveryOtherOpener) {
    Window first(held.path().toStdString());
    ASSERT_TRUE(first.port.PortOpen()) << first.port.openFault();
    expectCliRefused();
    expectWindowsRefused();
    EXPECT_TRUE(first.port.PortOpen());
    EXPECT_TRUE(first.answers()) << "the first window lost its port";
}

TEST_F(OneLockPerDevice, APollKeepsItsPortAgainstAWindowOnEveryName) {
    TempDir out;
    int readEnd = -1;
    const pid_t poll = SpawnPiped({PH_CLI_BINARY, "poll", "--interval", "100", "--port", device, "--format", "csv"},
                                  false, readEnd);
    ASSERT_GT(poll, 0);
    // A record on stdout: the poll holds the port.
    char c = 0;
    ASSERT_EQ(::read(readEnd, &c, 1), 1);
    expectWindowsRefused();
    ::kill(poll, SIGTERM);
    int status = 0;
    ::waitpid(poll, &status, 0);
    ::close(readEnd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Once it is gone, the window gets the port.
    Window after(held.path().toStdString());
    EXPECT_TRUE(after.port.PortOpen()) << after.port.openFault();
}

// The simulator serving a given tty holds its lock as the tool does: the
// tool, a window and a second simulator on it are refused, and the lock
// goes with the simulator.
TEST_F(OneLockPerDevice, ASimulatorOnAGivenTtyHoldsItsLock) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.linkAs(direct.path().toStdString(), 2));
    const std::string link = direct.filePath("COM2").toStdString();
    {
        LineChild served({PH_SIM_BINARY, "--fixed", "--tty", link});
        ASSERT_EQ(served.line(), "tty: " + link);
        const RunResult cli = RunProgram({PH_CLI_BINARY, "read", "--port", pty.slavePath()});
        EXPECT_EQ(cli.status, 3) << cli.output;
        EXPECT_NE(cli.output.find("busy: in use by process"), std::string::npos) << cli.output;
        EXPECT_NE(cli.output.find("(ph-sensor-sim)"), std::string::npos) << cli.output;
        const RunResult second = RunProgram({FindProgram("timeout"), "5", PH_SIM_BINARY, "--tty", pty.slavePath()});
        EXPECT_EQ(second.status, 2) << second.output;
        EXPECT_NE(second.output.find("is busy: in use by process"), std::string::npos) << second.output;
        EXPECT_EQ(served.stopWith(SIGTERM), "exit 0");
    }
    EXPECT_EQ(SerialLockFile(pty.slavePath()), "") << "the simulator left its lock";
}

// The window's box is a fixed text: why its port stayed closed goes to
// stderr. The program itself, a portable copy run as an operator account
// (root is not stopped by either fault), in a lock folder of its own.
TEST(WindowOpenFaults, ToldOnStderr) {
    const std::string setpriv = FindProgram("setpriv");
    if (::geteuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv to act as an operator";
    const std::string why = test::UsePrivateLockFolder();
    ASSERT_TRUE(why.empty()) << why;
    TempDir dir("ph-window-faults");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string program = dir / "ph-sensor-tool";
    ASSERT_EQ(RunProgram({"/bin/cp", PH_SENSOR_TOOL, program}).status, 0);
    std::ofstream(dir / "comm.set") << "1,9600\r\n";

    // What the program says on stderr about COM1, started as the operator.
    auto saysAboutCom1 = [&] {
        int out = -1;
        const pid_t pid = SpawnPiped({setpriv, "--reuid=65533", "--regid=65533", "--clear-groups", "--", program},
                                     true, out);
        std::string text;
        char buf[512];
        pollfd p{out, POLLIN, 0};
        while (text.find("port COM1") == std::string::npos || text.back() != '\n') {
            if (::poll(&p, 1, kPatienceMs) <= 0) break;
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(out);
        return text;
    };

    // A pseudo-terminal of the test's own behind COM1, nobody holding it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const std::string slave = ::ptsname(master);
    ASSERT_EQ(::chmod(slave.c_str(), 0666), 0);
    ASSERT_EQ(::symlink(slave.c_str(), (dir / "COM1").c_str()), 0);

    // A lock file of another account whose process is gone.
    const std::string lock = "/var/lock/LCK.." + slave.substr(5).replace(3, 1, "_");
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    std::ofstream(lock) << dead << "\nph-sensor-cli\n";
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    std::string said = saysAboutCom1();
    EXPECT_NE(said.find("ph-sensor-tool: port COM1 (" + (dir / "COM1") + ") is locked by a stale lock file " + lock +
                        " of account 'nobody', whose process " + std::to_string(dead) +
                        " is gone; remove it with: sudo rm " + lock),
              std::string::npos)
        << said;
    ASSERT_EQ(::unlink(lock.c_str()), 0);

    // Exclusive mode set and left, as by a program that was killed.
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
    ::close(fd);
    said = saysAboutCom1();
    EXPECT_NE(said.find("exclusive mode is set on " + slave + " but no process holds it open"), std::string::npos)
        << said;
    ::close(master);
}

}  // namespace
}  // namespace ph::e2e
