/*
 * Keeps the calibration records of one file in memory and rereads them when the file changes. A
 * background thread waits on inotify events for the file's folder, with a timed reread as
 * fallback, and load() swaps the new records in under a mutex. standing() takes the same mutex, so
 * other threads can ask at any time without touching the disk. The constructor does the first load
 * itself, before the thread starts.
 */
#include "poll/calibration_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>

#include "poll/record.h"
#include "process/say.h"

namespace ph::cli {

namespace {

// A folder that is missing, or a watch the system refused, is tried
// again this often; the file is read again then too, in case an event
// was lost (a full inotify queue).
constexpr int kRetryMs = 5000;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CalibrationWatch::CalibrationWatch(std::string path, std::optional<double> dueDays)
    : path_(std::move(path)), dueDays_(dueDays) {
    // "cal/a.json" gives folder "cal" and name "a.json", "/a.json" gives "/" and "a.json", and a
    // bare "a.json" is looked for in ".".
    const std::size_t slash = path_.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    // Watching starts before the first read, so a write that falls between the two is queued as an
    // event and not missed.
    arm();
    load();
    thread_ = std::thread([this] { run(); });
}

CalibrationWatch::~CalibrationWatch() {
    stop_ = true;
    if (wake_[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &b, 1);
    }
    // The thread uses these descriptors until it returns, so they are closed only after the join.
    // Without a wake pipe the join can last until the poll times out.
    if (thread_.joinable()) thread_.join();
    for (const int fd : {inotify_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

bool CalibrationWatch::arm() {
    if (inotify_ < 0) return false;
    if (watch_ >= 0) return true;
    watch_ = ::inotify_add_watch(inotify_, folder_.c_str(),
                                 IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    return watch_ >= 0;
}

void CalibrationWatch::load() {
    // No file yet is no calibration yet, and nothing to complain about.
    struct stat st {};
    // Only ENOENT counts as no file; after other errors the read is still tried, so that its
    // message gets reported.
    const bool there = ::stat(path_.c_str(), &st) == 0 || errno != ENOENT;
    instrument::RecordFile f;
    if (there) f = instrument::ReadRecordFile(path_);
    std::string problem;
    if (!f.ok) problem = f.error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A file that cannot be read (gone, or not ours to read) leaves no
        // calibration known: unknown is the honest state.
        records_ = f.ok ? std::move(f.records) : std::vector<instrument::CalibrationRecord>{};
        // A lasting problem is said once, not at every timed reread. A good read clears problem_,
        // so the same fault is said again if it returns.
        if (!problem.empty() && problem != problem_) Say("--calibration-record: " + problem);
        problem_ = problem;
    }
    ++reads_;
}

void CalibrationWatch::run() {
    while (true) {
        // poll() skips negative descriptors, so without inotify the loop still rereads the file at
        // each timeout.
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {inotify_, POLLIN, 0}};
        const int n = ::poll(p, 2, kRetryMs);
        if (n < 0 && errno == EINTR) continue;
        if (p[0].revents || stop_) return;
        bool changed = n == 0;  // the timed look, for a lost event or a folder that came
        if (n > 0 && (p[1].revents & POLLIN)) {
            alignas(inotify_event) char buffer[4096];
            ssize_t got;
            // Reads until the non-blocking descriptor has nothing left, so a burst of events
            // usually ends in a single load().
            while ((got = ::read(inotify_, buffer, sizeof buffer)) > 0) {
                for (char* at = buffer; at < buffer + got;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(at);
                    if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
                        // The kernel has dropped the watch, so its number is void; -1 makes arm()
                        // add a new one.
                        if (e->mask & IN_IGNORED) watch_ = -1;
                        changed = true;
                    } else if (e->len > 0 && name_ == e->name) {
                        changed = true;
                    }
                    // Events vary in size: len counts the name with its padding and is 0 when
                    // there is none.
                    at += sizeof(inotify_event) + e->len;
                }
            }
        }
        // arm() stands first so that it runs even when changed is already true. A new watch forces
        // a load, since the file may have changed while nothing was watching.
        if (watch_ < 0) changed = arm() || changed;
        if (changed) load();
    }
}

instrument::CalibrationStanding CalibrationWatch::standing(int address, std::int64_t nowMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return instrument::StandingOf(records_, address, nowMs, dueDays_);
}

std::string CalibrationStatusJson(const instrument::CalibrationStanding& s) {
    const auto at = [](std::optional<std::int64_t> ms) {
        if (!ms) return std::string("null");
        return JsonQuoted(IsoTime(WallClock::time_point(
            std::chrono::duration_cast<WallClock::duration>(std::chrono::milliseconds(*ms)))));
    };
    return "{\"time\": " + at(s.unixMs) + ", \"due_at\": " + at(s.dueUnixMs) + ", \"state\": " + JsonQuoted(s.state) +
           ", \"verdict\": " + (s.verdict.empty() ? std::string("null") : JsonQuoted(s.verdict)) + "}";
}

instrument::CalibrationStanding CalibrationWatch::standing(int address) const { return standing(address, NowMs()); }

}  // namespace ph::cli
