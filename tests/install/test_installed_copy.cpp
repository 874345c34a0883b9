// The installed tool itself, as a technician meets it: `cmake --install`
// into a scratch prefix, the program run from there with its settings in
// $XDG_CONFIG_HOME/ph-sensor-tool, and the installed simulator behind the
// COM1 link there. The Load is checked offscreen. For 单次 and 保存设置 the
// same installed binary runs on a virtual X display (Xvfb) and is clicked
// through the X server with xdotool, as an operator's mouse would; what it
// shows is read back from the screen. Nothing in this process stands in
// for the installed program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QImage>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "sim_process.h"
#include "support/fake_serial_port.h"
#include "support/recording_message_sink.h"
#include "ui/frm_main.h"

namespace ph::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern "C" char** environ;

// Polls until done() or patience runs out.
bool Eventually(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every entry under a folder with its type, size and modification time:
// two equal snapshots mean nothing was written there in between.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto st = e.symlink_status();
        std::ostringstream v;
        v << static_cast<int>(st.type());
        if (fs::is_regular_file(st))
            v << ' ' << e.file_size() << ' ' << e.last_write_time().time_since_epoch().count();
        entries[e.path().string()] = v.str();
    }
    return entries;
}

// A program run with its own environment; stdout and stderr go to a file.
// Stopped with SIGTERM when it goes out of scope.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& logPath) {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            const auto eq = kv.find('=');
            if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env) {
            if (v.empty()) all.erase(k);
            else all[k] = v;
        }
        std::vector<std::string> envStrings;
        for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        for (const std::string& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            ResetSignalsForExec();
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(log);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    bool holdsOpen(const std::string& device) const { return HoldsOpen(pid_, device); }

private:
    pid_t pid_ = -1;
};

// A virtual X display of our own; -displayfd lets the server pick a free
// number, so parallel tests never collide.
class VirtualDisplay {
public:
    VirtualDisplay() {
        const std::string xvfb = FindProgram("Xvfb");
        if (xvfb.empty()) return;
        int out = -1;
        pid_ = SpawnPiped({xvfb, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, false, out);
        if (pid_ < 0) return;
        std::string line;
        pollfd p{out, POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, kPatienceMs) > 0) {
            char buf[64];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out);
        if (line.find('\n') != std::string::npos) name_ = ":" + line.substr(0, line.find('\n'));
    }
    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Reads pixels of a window back from the X server.
class ScreenReader {
public:
    explicit ScreenReader(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~ScreenReader() { xcb_disconnect(c_); }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;
    bool ok() const { return xcb_connection_has_error(c_) == 0; }

    // 0xRRGGBB of every pixel of the rectangle, row by row; empty when the
    // server would not give them.
    std::vector<std::uint32_t> pixels(std::uint32_t window, const QRect& r) {
        const auto cookie = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(r.x()),
                                          static_cast<std::int16_t>(r.y()), static_cast<std::uint16_t>(r.width()),
                                          static_cast<std::uint16_t>(r.height()), ~0u);
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
            xcb_get_image_reply(c_, cookie, nullptr), &std::free);
        std::vector<std::uint32_t> out;
        if (!reply) return out;
        const std::uint8_t* data = xcb_get_image_data(reply.get());
        const auto count = static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height());
        // A 24-bit screen keeps each pixel in 32 bits: blue, green, red, pad.
        if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < count * 4) return out;
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(std::uint32_t(data[4 * i + 2]) << 16 | std::uint32_t(data[4 * i + 1]) << 8 | data[4 * i]);
        return out;
    }

private:
    xcb_connection_t* c_;
};

int DarkPixels(const std::vector<std::uint32_t>& px) {
    int dark = 0;
    for (std::uint32_t p : px) {
        const int luma = (int((p >> 16) & 0xFF) * 3 + int((p >> 8) & 0xFF) * 6 + int(p & 0xFF)) / 10;
        dark += luma < 100;
    }
    return dark;
}

bool IsGreen(std::uint32_t p) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return g > 150 && r < 80 && b < 80;
}

// Where the window's controls sit: the layout is fixed in pixels, so the
// window built here offscreen has the installed program's geometry.
struct Spots {
    QRect comDoOnce, cmdCom, txtState, imgConnected;
};
Spots WindowSpots() {
    test::FakeSerialPort port;
    test::RecordingMessageSink sink;
    frmMain w(port, sink, QString());
    w.show();  // lays out the text box's viewport beside its scroll bar
    QCoreApplication::processEvents();
    auto at = [&](const QWidget* c) { return QRect(c->mapTo(&w, QPoint(0, 0)), c->size()); };
    return {at(w.comDoOnce), at(w.cmdCom), at(w.txtState->viewport()).adjusted(2, 2, -2, -2), at(w.imgConnected)};
}

class InstalledCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        root = scratch.path();
        prefix = root + "/prefix";
        folder = root + "/config/ph-sensor-tool";
        const RunResult install = RunProgram({PH_CMAKE, "--install", PH_BUILD_DIR, "--prefix", prefix});
        ASSERT_EQ(install.status, 0) << install.output;
        before = Snapshot(prefix);
        fs::create_directories(root + "/runtime");
        fs::permissions(root + "/runtime", fs::perms::owner_all);

        // The installed simulator makes the operator's folder and the COM1
        // link in it: the same lookup the installed tool does.
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1), 0);
        ASSERT_TRUE(sim.start(prefix + "/bin/ph-sensor-sim", {"--fixed", "--link", "COM1", "--log", root + "/log"}))
            << sim.error();
        ASSERT_EQ(fs::read_symlink(folder + "/COM1").string(), sim.slavePath());
        // A rate of 0 starts at 9600, so a save writes other bytes.
        std::ofstream(folder + "/comm.set", std::ios::binary) << "1,0\r\n";
    }

    void TearDown() override {
        tool.reset();
        if (sim.running()) {
            EXPECT_EQ(sim.stop(), 0);
        }
        ::unsetenv("XDG_CONFIG_HOME");
        if (!prefix.empty()) {
            EXPECT_EQ(Snapshot(prefix), before) << "something was written under the prefix";
        }
    }

    // The installed program, started from its place in the prefix.
    void startTool(const std::map<std::string, std::string>& env) {
        std::map<std::string, std::string> all = env;
        all["XDG_CONFIG_HOME"] = root + "/config";
        all["XDG_RUNTIME_DIR"] = root + "/runtime";
        tool = std::make_unique<Child>(std::vector<std::string>{prefix + "/bin/ph-sensor-tool"}, all,
                                       root + "/tool.log");
    }
    ::testing::AssertionResult portOpens() {
        if (Eventually([&] { return tool->holdsOpen(sim.slavePath()) || !tool->alive(); }) && tool->alive())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the installed tool did not open " << sim.slavePath() << " (alive "
                                             << tool->alive() << "); its output: " << Slurp(root + "/tool.log");
    }

    TempDir scratch{"installed-copy"};
    std::string root, prefix, folder;
    std::map<std::string, std::string> before;
    SimProcess sim;
    std::unique_ptr<Child> tool;
};

TEST_F(InstalledCopy, LoadOpensTheComPortOfTheOperatorsFolderOffscreen) {
    startTool({{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ""}});
    EXPECT_TRUE(portOpens());
}

// The menu shows the installed icon; the window must show the same one.
TEST_F(InstalledCopy, WindowIconIsTheInstalledPicture) {
    const QImage installed(QString::fromStdString(prefix + "/share/icons/hicolor/32x32/apps/org.phsensortool.PhSensorTool.png"));
    ASSERT_EQ(installed.size(), QSize(32, 32));
    test::FakeSerialPort port;
    test::RecordingMessageSink sink;
    frmMain w(port, sink, QString());
    const QImage shown = w.windowIcon().pixmap(QSize(32, 32)).toImage();
    ASSERT_FALSE(shown.isNull());
    // The icon keeps its pixels premultiplied; compare them that way, or
    // nearly transparent edge pixels differ by rounding alone.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              installed.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

class Xdotool {
public:
    explicit Xdotool(std::string display) : display_(std::move(display)), program_(FindProgram("xdotool")) {}
    bool found() const { return !program_.empty(); }
    // Ids of visible windows whose title matches the pattern.
    std::vector<std::string> windows(const std::string& titlePattern) const {
        const RunResult r = run({"search", "--onlyvisible", "--name", titlePattern});
        std::vector<std::string> ids;
        std::istringstream in(r.output);
        for (std::string id; in >> id;) ids.push_back(id);
        return ids;
    }
    void click(const std::string& window, QPoint at) const {
        run({"mousemove", "--window", window, std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    }

private:
    RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + display_, program_});
        return RunProgram(args);
    }
    std::string display_, program_;
};

TEST_F(InstalledCopy, SingleQueryGetsItsReplyAndSaveWritesTheOperatorsFolderOnADisplay) {
    const Spots spots = WindowSpots();
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "no Xvfb";
    const Xdotool xdo(display.name());
    ASSERT_TRUE(xdo.found()) << "no xdotool";
    ScreenReader screen(display.name());
    ASSERT_TRUE(screen.ok());

    startTool({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name()}});
    ASSERT_TRUE(portOpens());
    std::vector<std::string> main;
    ASSERT_TRUE(Eventually([&] { return !(main = xdo.windows("^" + frmMain::kAppTitle.toStdString() + "-ph-sensor-tool")).empty(); }))
        << Slurp(root + "/tool.log");
    ASSERT_EQ(main.size(), 1u);
    const auto wid = static_cast<std::uint32_t>(std::stoul(main[0]));
    // Black until the first paint; then an empty white box.
    ASSERT_TRUE(Eventually([&] {
        const auto px = screen.pixels(wid, spots.txtState);
        return !px.empty() && DarkPixels(px) == 0;
    })) << "txtState does not show up empty before the query";

    // 单次: the request reaches the sensor, and its reply is shown in
    // txtState with the green indicator in front. A closed port would
    // show a box instead, titled like the application.
    xdo.click(main[0], spots.comDoOnce.center());
    ASSERT_TRUE(Eventually([&] { return ReadLines(root + "/log").size() == 1; })) << "no request reached the sensor";
    EXPECT_EQ(ReadLines(root + "/log"), std::vector<std::string>{"01 03 00 00 00 03 05 CB"});
    EXPECT_TRUE(Eventually([&] {
        const auto dot = screen.pixels(wid, QRect(spots.imgConnected.center(), QSize(1, 1)));
        return DarkPixels(screen.pixels(wid, spots.txtState)) > 20 && dot.size() == 1 && IsGreen(dot[0]);
    })) << "the reply is not shown";
    EXPECT_TRUE(xdo.windows("^" + frmMain::kAppTitle.toStdString() + "$").empty()) << "a message box came up";

    // 保存设置 writes comm.set in the operator's folder and says so.
    xdo.click(main[0], spots.cmdCom.center());
    EXPECT_TRUE(Eventually([&] { return Slurp(folder + "/comm.set") == "1,9600\r\n"; }))
        << "comm.set holds '" << Slurp(folder + "/comm.set") << "'";
    EXPECT_TRUE(Eventually([&] { return !xdo.windows("^系统提示").empty(); })) << "no 系统提示 box";
    EXPECT_FALSE(fs::exists(prefix + "/bin/comm.set"));
}

}  // namespace
}  // namespace ph::e2e
