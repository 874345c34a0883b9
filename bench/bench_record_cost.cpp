// What a record costs: CPU per request of `poll` at 50 ms on a paced line,
// with its records going to a pipe and to a regular file, beside mbpoll and
// a libmodbus loop doing the same in the same run (round by round, the
// clients taking turns), and the user-space instructions per request under
// callgrind. Requests are counted by the simulator's request log, so every
// client is measured alike whatever it prints. Both figures are marginal:
// start-up drops out (the CPU is sampled between two points of a running
// poll; callgrind's totals of a short and a long run are subtracted).
//
//   bench_record_cost [--rounds 5] [--seconds 8] [--before PATH] [--no-callgrind]
//   bench_record_cost --libmodbus-loop PORT     (the loop itself, as a child)
//
// --before runs an older ph-sensor-cli beside the current one.
#include <dirent.h>
#include <modbus.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>

#include "bench_sim.h"

namespace {

using ph::bench::Figure;
using ph::bench::Percentile;

std::string gCli = PH_CLI_BINARY;
std::string gSelf;

// The loop a libmodbus user writes: a read every 50 ms on the grid, the
// values printed as a line.
volatile std::sig_atomic_t gStop = 0;

int LibmodbusLoop(const std::string& port) {
    std::signal(SIGINT, [](int) { gStop = 1; });
    std::signal(SIGTERM, [](int) { gStop = 1; });
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) == 0 && !S_ISREG(st.st_mode)) std::setvbuf(stdout, nullptr, _IOLBF, 0);
    modbus_t* ctx = modbus_new_rtu(port.c_str(), 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) return 1;
    modbus_set_response_timeout(ctx, 1, 0);
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    std::uint16_t regs[3];
    while (!gStop) {
        next.tv_nsec += 50 * 1000000L;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR && !gStop) {
        }
        if (gStop) break;
        if (modbus_read_registers(ctx, 0, 3, regs) == 3) {
            std::printf("%d %d %d\n", regs[0], static_cast<std::int16_t>(regs[1]), static_cast<std::int16_t>(regs[2]));
        } else {
            std::printf("error\n");
        }
    }
    std::fflush(stdout);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

// CPU time of every thread of the process, in ns, as the scheduler counts
// it (exact, where /proc/PID/stat counts 10 ms ticks).
double CpuNs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d) return 0;
    double total = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) total += ns;
    }
    ::closedir(d);
    return total;
}

// Lines in the simulator's request log: one per request it received.
class RequestLog {
public:
    explicit RequestLog(std::string path) : path_(std::move(path)) {}
    std::size_t count() {
        FILE* f = std::fopen(path_.c_str(), "r");
        if (!f) return lines_;
        std::fseek(f, static_cast<long>(offset_), SEEK_SET);
        char buf[8192];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            for (std::size_t i = 0; i < n; ++i) lines_ += buf[i] == '\n';
            offset_ += n;
        }
        std::fclose(f);
        return lines_;
    }

private:
    std::string path_;
    std::size_t offset_ = 0;
    std::size_t lines_ = 0;
};

enum class Output { Pipe, File };

// A client running with its stdout on a pipe (drained as it comes) or on
// a regular file.
class Running {
public:
    Running(const std::vector<std::string>& argv, Output out, const std::string& file) {
        int fd = -1;
        int pipeFds[2] = {-1, -1};
        if (out == Output::Pipe) {
            if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
            fd = pipeFds[1];
        } else {
            fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ph::e2e::ResetSignalsForExec();
            ::dup2(fd, STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fd);
        if (out == Output::Pipe) {
            const int readEnd = pipeFds[0];
            drain_ = std::thread([readEnd] {
                char buf[65536];
                while (::read(readEnd, buf, sizeof buf) > 0) {
                }
                ::close(readEnd);
            });
        }
    }
    ~Running() { stop(); }
    pid_t pid() const { return pid_; }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGINT);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        if (drain_.joinable()) drain_.join();
    }

private:
    pid_t pid_ = -1;
    std::thread drain_;
};

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

struct Client {
    std::string key;
    std::vector<std::string> pipeArgs;  // its stdout a pipe
    std::vector<std::string> fileArgs;  // its stdout (or --output) a file
    bool outputOption = false;           // the file is given as --output, stdout left on the pipe
};

// CPU per request in µs between two points of a running client.
double CpuPerRequest(const Client& c, Output out, RequestLog& log, const std::string& file, double seconds) {
    std::vector<std::string> argv = out == Output::Pipe ? c.pipeArgs : c.fileArgs;
    std::remove(file.c_str());
    Running run(argv, c.outputOption && out == Output::File ? Output::Pipe : out, file);
    Sleep(1.5);  // start-up, the line opened, the first records out
    const double cpu0 = CpuNs(run.pid());
    const std::size_t q0 = log.count();
    Sleep(seconds);
    const double cpu1 = CpuNs(run.pid());
    const std::size_t q1 = log.count();
    run.stop();
    log.count();
    return q1 > q0 ? (cpu1 - cpu0) / 1000.0 / static_cast<double>(q1 - q0) : -1;
}

// Callgrind's total of instructions for a run of `seconds`, and the
// requests it made.
bool Callgrind(const std::string& valgrind, const std::vector<std::string>& argv, Output out, RequestLog& log,
               const std::string& dir, double seconds, double& ir, std::size_t& requests) {
    const std::string cg = dir + "/callgrind.out";
    std::remove(cg.c_str());
    std::vector<std::string> full = {valgrind, "--tool=callgrind", "--callgrind-out-file=" + cg};
    full.insert(full.end(), argv.begin(), argv.end());
    const std::size_t q0 = log.count();
    {
        Running run(full, out, dir + "/callgrind.records");
        Sleep(seconds);
        run.stop();
    }
    requests = log.count() - q0;
    std::ifstream in(cg);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
            ir = std::atof(line.c_str() + line.find(':') + 1);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    gSelf = argv[0];
    if (argc == 3 && std::string(argv[1]) == "--libmodbus-loop") return LibmodbusLoop(argv[2]);
    int rounds = 5;
    double seconds = 8;
    std::string before;
    bool callgrind = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--before" && i + 1 < argc) before = argv[++i];
        else if (a == "--no-callgrind") callgrind = false;
    }
    const ph::e2e::TempDir dir("ph-bench-record");
    const std::string requestLog = dir / "requests.log";
    ph::bench::Simulator sim;
    if (!sim.start({"--fixed", "--pace", "9600", "--log", requestLog})) {
        std::fprintf(stderr, "bench_record_cost: %s\n", sim.error().c_str());
        return 1;
    }
    RequestLog log(requestLog);
    const std::string port = sim.slavePath();
    const std::string records = dir / "records";
    const std::string mbpoll = ph::e2e::FindProgram("mbpoll");
    const std::string stdbuf = ph::e2e::FindProgram("stdbuf");

    std::vector<Client> clients;
    const auto tool = [&](const std::string& key, const std::string& binary) {
        Client c;
        c.key = key;
        c.pipeArgs = {binary, "poll", "--interval", "50", "--port", port};
        c.fileArgs = c.pipeArgs;
        c.fileArgs.insert(c.fileArgs.end(), {"--output", records});
        c.outputOption = true;
        return c;
    };
    clients.push_back(tool("tool", gCli));
    if (!before.empty()) clients.push_back(tool("before", before));
    if (!mbpoll.empty()) {
        // A reader of a pipe wants each poll as it comes: line-buffered
        // there, as it writes a terminal; a file takes its blocks.
        const std::vector<std::string> args = {mbpoll, "-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-t", "4",
                                               "-r", "1", "-c", "3", "-l", "50", "-o", "1", port};
        Client c;
        c.key = "mbpoll";
        c.pipeArgs = args;
        if (!stdbuf.empty()) c.pipeArgs.insert(c.pipeArgs.begin(), {stdbuf, "-oL"});
        c.fileArgs = args;
        clients.push_back(c);
    }
    {
        Client c;
        c.key = "libmodbus";
        c.pipeArgs = {gSelf, "--libmodbus-loop", port};
        c.fileArgs = c.pipeArgs;
        clients.push_back(c);
    }

    std::map<std::string, std::vector<double>> cpu;
    for (int r = 0; r < rounds; ++r) {
        for (const Output out : {Output::Pipe, Output::File}) {
            for (const Client& c : clients) {
                const double us = CpuPerRequest(c, out, log, records, seconds);
                const std::string key = c.key + (out == Output::Pipe ? ".pipe" : ".file");
                if (us > 0) cpu[key].push_back(us);
            }
        }
    }
    for (const auto& [key, v] : cpu) Figure("record.cpu_us." + key, Percentile(v, 0.5), "%.1f");
    Figure("record.rounds", rounds, "%.0f");
    Figure("record.seconds", seconds, "%.0f");

    const std::string valgrind = ph::e2e::FindProgram("valgrind");
    if (callgrind && !valgrind.empty()) {
        for (const Output out : {Output::Pipe, Output::File}) {
            for (const Client& c : clients) {
                std::vector<std::string> args = out == Output::Pipe ? c.pipeArgs : c.fileArgs;
                // Under valgrind mbpoll runs without stdbuf, whose preload
                // would be traced too; buffering costs calls, not
                // instructions of its own.
                if (!args.empty() && args[0] == stdbuf) args.erase(args.begin(), args.begin() + 2);
                const Output where = c.outputOption && out == Output::File ? Output::Pipe : out;
                double shortIr = 0, longIr = 0;
                std::size_t shortN = 0, longN = 0;
                if (!Callgrind(valgrind, args, where, log, dir.path(), 5, shortIr, shortN) ||
                    !Callgrind(valgrind, args, where, log, dir.path(), 15, longIr, longN) || longN <= shortN) {
                    continue;
                }
                Figure("record.ir." + c.key + (out == Output::Pipe ? ".pipe" : ".file"),
                       (longIr - shortIr) / static_cast<double>(longN - shortN), "%.0f");
            }
        }
    }
    return 0;
}
