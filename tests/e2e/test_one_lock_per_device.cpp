// One device, one lock, whatever name reached it. Root is not stopped by
// a terminal's exclusive mode, so between our programs the lock file is
// all that refuses a second opener: the window, the command-line tool and
// a second window must lock the device itself, not the link they opened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include "link/qt_serial_port.h"
#include "sim_process.h"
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

}  // namespace
}  // namespace ph::e2e
