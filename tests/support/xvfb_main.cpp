#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/tool_startup.h"

// Window tests that need a real X server: what the server holds (window
// titles) and what it shows (pixels). Each run starts its own Xvfb on a
// display the server picks itself, so runs in parallel never meet.
namespace {

pid_t StartXvfb(std::string& display) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
               static_cast<char*>(nullptr));
        std::perror("Xvfb");
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    size_t got = 0;
    while (got < sizeof buf - 1) {
        const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n <= 0 || std::strchr(buf, '\n')) break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    if (!std::strchr(buf, '\n')) return -1;
    display = ":" + std::string(buf, std::strcspn(buf, "\n"));
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    pid_t xvfb = -1;
    if (listing) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        std::string display;
        xvfb = StartXvfb(display);
        if (xvfb < 0) {
            std::fprintf(stderr, "could not start Xvfb (package xvfb)\n");
            return 1;
        }
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // A private X server has no session bus beside it. Without an
        // address libdbus tries to start one through the display (and
        // leaks a buffer doing so); the window needs none.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        ph::ConfigureApplication();
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return rc;
}
