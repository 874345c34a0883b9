// Time from exec to a shown, painted window, over repeated starts.
// Run it offscreen (QT_QPA_PLATFORM=offscreen) and under Xvfb.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    std::vector<double> ms;
    long rss = 0;
    for (int i = 0; i < runs; ++i) {
        int out[2];
        if (pipe(out) != 0) return 1;
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(STARTUP_CHILD, STARTUP_CHILD, nullptr);
            _exit(127);
        }
        close(out[1]);
        char line[128] = {};
        const ssize_t n = read(out[0], line, sizeof line - 1);
        const auto ready = std::chrono::steady_clock::now();
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (n <= 0 || std::strncmp(line, "ready", 5) != 0) {
            std::fprintf(stderr, "start %d failed\n", i);
            return 1;
        }
        rss = std::strtol(line + 6, nullptr, 10);
        ms.push_back(std::chrono::duration<double, std::milli>(ready - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("startup_ms_median %.1f\nstartup_ms_max %.1f\nrss_after_start_kib %ld\nruns %d\n",
                ms[ms.size() / 2], ms.back(), rss, runs);
    return 0;
}
