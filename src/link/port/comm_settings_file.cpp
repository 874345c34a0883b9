#include "link/port/comm_settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace ph {

namespace {

// A settings file is one short line; anything bigger is not ours.
constexpr std::size_t kMaxReadSize = 4096;
// Tries at a free temporary name before giving up; only a folder full of
// leftovers from killed saves with the same pid would use more than one.
constexpr int kTempNameTries = 64;

QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Closes on scope exit; close errors matter only on the write path, which
// closes explicitly.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A new, empty file of our own beside the target: O_EXCL so neither a
// leftover nor a link planted under that name is ever opened.
int CreateTemporary(const std::string& target, std::string& tempPath) {
    std::random_device seed;
    std::mt19937 rng(seed());
    for (int i = 0; i < kTempNameTries; ++i) {
        tempPath = target + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000);
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The rename is only durable once the folder's entry is on disk too.
// A filesystem that cannot sync a folder (EINVAL) has nothing to sync.
bool SyncFolder(const std::string& folder) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    return ::fsync(dir.get()) == 0 || errno == EINVAL;
}

}  // namespace

QString CommSetPath(const QString& settingsFolder) { return QDir(settingsFolder).filePath("comm.set"); }

std::optional<CommSettings> LoadCommSet(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Not the check (the name can change before the open), only a way not
    // to open a device or FIFO at all in the usual case: opening a serial
    // device alone raises its modem lines.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Non-blocking, and no controlling terminal: whatever sits at the name
    // by now, the open returns at once, and the descriptor is what counts.
    const Fd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string content(kMaxReadSize, '\0');
    std::size_t have = 0;
    while (have < content.size()) {
        const ssize_t n = ::read(fd.get(), &content[have], content.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    content.resize(have);
    return ParseCommSet(content);
}

std::optional<QString> SaveCommSet(const QString& path, const CommSettings& s) {
    const std::string target = QFile::encodeName(path).toStdString();
    const std::string folder = QFile::encodeName(QFileInfo(path).absolutePath()).toStdString();
    std::string temp;
    Fd fd(CreateTemporary(target, temp));
    if (fd.get() < 0) return Reason(errno);

    // Until the rename the old file is untouched; any failure before it
    // removes our temporary file and leaves everything as it was.
    const auto fail = [&temp](int error) -> std::optional<QString> {
        ::unlink(temp.c_str());
        return Reason(error);
    };
    const std::string content = FormatCommSet(s);
    if (!WriteAll(fd.get(), content.data(), content.size())) return fail(errno);
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) return fail(errno);
    // rename(2) replaces whatever entry holds the name, a link included;
    // the link's target is never opened.
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    // The new content is in place; a folder that cannot be synced still
    // means the setting may not survive a power cut, and that is said.
    if (!SyncFolder(folder)) return Reason(errno);
    return std::nullopt;
}

}  // namespace ph
