#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "poll/answer_streak.h"
#include "poll/record.h"
#include "instrument/calibration_due.h"

// The records --http shows, kept in memory per address for a bounded
// span, with the counts and states the status and metrics report. Not
// thread-safe: the HTTP side holds it behind one mutex.
namespace ph::http {

using cli::Record;
using cli::WallClock;

struct HistoryLimits {
    int historyS = 3600;
    int intervalMs = 1000;  // the poll's, to bound the points per address
    int failAfter = 3;
};

// What the status and the metrics say of one address.
struct AddressView {
    int address = 0;
    std::string state;             // ok, not-answering, the last error word, or waiting
    bool up = false;               // not (yet) not-answering, and answered once
    std::optional<Record> last;    // the last record
    std::optional<Record> lastGood;  // the last record with values
    std::uint64_t records = 0;
    std::map<std::string, std::uint64_t> results;  // "ok" and each error word
    std::optional<instrument::AlarmState> alarm;   // the last record's, with an alarm band only
    std::optional<instrument::CalibrationStanding> calibration;  // with the calibrations watched only
};

class HistoryStore {
public:
    HistoryStore(std::vector<int> addresses, std::string run, HistoryLimits limits);

    // Records of other addresses are ignored.
    void add(const Record& r);

    bool knows(int address) const { return lanes_.count(address) > 0; }
    std::vector<AddressView> views() const;

    // Up to `limit` records of `address` with a time at or after `since`
    // and a seq above `afterSeq`, oldest first: a reply streams the span
    // in pieces, going on from the last seq it sent.
    std::vector<Record> span(int address, std::optional<WallClock::time_point> since, unsigned long long afterSeq,
                             std::size_t limit) const;
    // At most `points` records spread evenly over what is kept of
    // `address` since `since` (the last always among them), oldest first.
    std::vector<Record> thinned(int address, std::optional<WallClock::time_point> since, std::size_t points) const;

    std::size_t kept(int address) const;
    // The most points one address keeps, whatever the clock does.
    std::size_t capacity() const { return capacity_; }

private:
    // A record in 56 bytes: the run is the store's, and the values are
    // the table's scaled integers.
    struct Point {
        std::int64_t ms = 0;
        unsigned long long seq = 0;
        Measurement values;        // when ok
        cli::Outcome outcome;
        std::int8_t alarm = -1;    // the record's AlarmState, or -1 without one
    };
    struct Lane {
        std::deque<Point> points;
        // A record timed before the one before it (the machine's clock
        // set back): the times are no longer sorted.
        bool unsorted = false;
        cli::AnswerStreak streak;
        std::optional<Record> last;
        std::optional<Record> lastGood;
        cli::Outcome lastAsked;  // of the last poll that asked the sensor
        std::uint64_t records = 0;
        std::uint64_t asked = 0;  // records but overruns
        std::map<std::string, std::uint64_t> results;
    };

    static Point Pack(const Record& r);
    Record unpack(int address, const Point& p) const;
    std::size_t firstAt(const Lane& lane, std::optional<WallClock::time_point> since) const;

    std::string run_;
    HistoryLimits limits_;
    std::size_t capacity_;
    std::map<int, Lane> lanes_;
};

}  // namespace ph::http
