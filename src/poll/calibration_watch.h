#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instrument/calibration_due.h"

// poll --calibration-record: the calibration file read again whenever it
// changes, so the outputs know each sensor's last calibration and when the
// next is due. The file's folder is watched (inotify), so a file replaced
// by a rename is seen as surely as an append; a folder that is not there
// yet is looked for again every few seconds. Readers never wait on the
// disk: they get the records of the last read.
namespace ph::cli {

// Where the operator's calibrate and the logger service meet (see the
// README: a folder of the ph-sensor group that the service may read).
inline constexpr const char* kDefaultCalibrationRecord = "/var/lib/ph-sensor/calibrations.jsonl";

class CalibrationWatch {
public:
    CalibrationWatch(std::string path, std::optional<double> dueDays);
    ~CalibrationWatch();
    CalibrationWatch(const CalibrationWatch&) = delete;
    CalibrationWatch& operator=(const CalibrationWatch&) = delete;

    // From any thread: the standing of `address` now.
    instrument::CalibrationStanding standing(int address) const;
    instrument::CalibrationStanding standing(int address, std::int64_t nowMs) const;
    std::optional<double> dueDays() const { return dueDays_; }
    const std::string& path() const { return path_; }
    // How many times the file was read (for tests: a change was taken).
    unsigned long reads() const { return reads_; }

private:
    void run();
    void load();
    bool arm();

    std::string path_;
    std::string folder_;
    std::string name_;
    std::optional<double> dueDays_;
    int inotify_ = -1;
    int watch_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<unsigned long> reads_{0};
    std::atomic<bool> stop_{false};  // with the wake pipe, or alone where it could not be made
    mutable std::mutex mutex_;
    std::vector<instrument::CalibrationRecord> records_;
    std::string problem_;  // the last reason the file could not be read, said once
    std::thread thread_;
};

// The standing as the broker publishes it on P/N/calibration: the time of
// the last calibration, the due date, the state and the verdict (null
// where not known). No age: it would change the retained message on every
// record, and Home Assistant shows the age from the time.
std::string CalibrationStatusJson(const instrument::CalibrationStanding& s);

}  // namespace ph::cli
