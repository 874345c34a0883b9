#include "outputs/http/history_store.h"

#include <algorithm>

#include "poll/record_reply.h"

namespace ph::http {

namespace {

std::int64_t Ms(WallClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

HistoryStore::HistoryStore(std::vector<int> addresses, std::string run, HistoryLimits limits)
    : run_(std::move(run)), limits_(limits) {
    // The grid gives one record per address and tick (overruns included);
    // the slack covers a wall clock set back meanwhile.
    capacity_ = static_cast<std::size_t>(limits.historyS) * 1000 / static_cast<std::size_t>(std::max(1, limits.intervalMs)) + 16;
    for (const int a : addresses) lanes_[a];
}

HistoryStore::Point HistoryStore::Pack(const Record& r) {
    Point p;
    p.ms = Ms(r.time);
    p.seq = r.seq;
    if (r.values) p.values = *r.values;
    p.outcome = r.outcome;
    p.alarm = r.alarm ? static_cast<std::int8_t>(*r.alarm) : std::int8_t{-1};
    return p;
}

Record HistoryStore::unpack(int address, const Point& p) const {
    Record r;
    r.time = WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(std::chrono::milliseconds(p.ms)));
    r.address = address;
    r.run = run_;
    r.seq = p.seq;
    r.outcome = p.outcome;
    if (p.outcome.ok()) r.values = p.values;
    if (p.alarm >= 0) r.alarm = static_cast<instrument::AlarmState>(p.alarm);
    return r;
}

void HistoryStore::add(const Record& r) {
    const auto it = lanes_.find(r.address);
    if (it == lanes_.end()) return;
    Lane& lane = it->second;
    const Point p = Pack(r);
    if (!lane.points.empty() && p.ms < lane.points.back().ms) lane.unsorted = true;
    lane.points.push_back(p);
    const std::int64_t oldest = lane.points.back().ms - static_cast<std::int64_t>(limits_.historyS) * 1000;
    while (!lane.points.empty() && (lane.points.front().ms < oldest || lane.points.size() > capacity_)) {
        lane.points.pop_front();
    }
    // A deque keeps freed blocks of its ends only briefly; the memory of a
    // full history stays the same from then on.
    const cli::SensorReply reply = cli::ReplyOf(r);
    lane.streak.add(reply);
    if (reply != cli::SensorReply::NotAsked) {
        lane.lastAsked = r.outcome;
        ++lane.asked;
    }
    lane.last = r;
    if (r.values) lane.lastGood = r;
    ++lane.records;
    ++lane.results[r.outcome.ok() ? std::string("ok") : cli::OutcomeWord(r.outcome)];
}

std::vector<AddressView> HistoryStore::views() const {
    std::vector<AddressView> out;
    for (const auto& [address, lane] : lanes_) {
        AddressView v;
        v.address = address;
        const bool asked = lane.asked > 0;
        if (lane.streak.notAnswering(limits_.failAfter)) v.state = "not-answering";
        else if (!asked) v.state = "waiting";
        else if (lane.lastAsked.ok()) v.state = "ok";
        else v.state = cli::OutcomeWord(lane.lastAsked);
        v.up = asked && !lane.streak.notAnswering(limits_.failAfter);
        v.last = lane.last;
        v.lastGood = lane.lastGood;
        v.records = lane.records;
        v.results = lane.results;
        if (lane.last) v.alarm = lane.last->alarm;
        out.push_back(std::move(v));
    }
    return out;
}

std::size_t HistoryStore::firstAt(const Lane& lane, std::optional<WallClock::time_point> since) const {
    if (!since) return 0;
    const std::int64_t ms = Ms(*since);
    // Inclusive, and never past a record at or after since: once the
    // times are out of order only a walk from the oldest finds the first.
    if (lane.unsorted) {
        const auto at = std::find_if(lane.points.begin(), lane.points.end(), [ms](const Point& p) { return p.ms >= ms; });
        return static_cast<std::size_t>(at - lane.points.begin());
    }
    const auto it = std::lower_bound(lane.points.begin(), lane.points.end(), ms,
                                     [](const Point& p, std::int64_t t) { return p.ms < t; });
    return static_cast<std::size_t>(it - lane.points.begin());
}

std::vector<Record> HistoryStore::span(int address, std::optional<WallClock::time_point> since,
                                       unsigned long long afterSeq, std::size_t limit) const {
    std::vector<Record> out;
    const auto it = lanes_.find(address);
    if (it == lanes_.end()) return out;
    const auto& points = it->second.points;
    std::size_t i = firstAt(it->second, since);
    const auto bySeq = std::upper_bound(points.begin() + static_cast<long>(i), points.end(), afterSeq,
                                        [](unsigned long long s, const Point& p) { return s < p.seq; });
    for (i = static_cast<std::size_t>(bySeq - points.begin()); i < points.size() && out.size() < limit; ++i) {
        out.push_back(unpack(address, points[i]));
    }
    return out;
}

std::vector<Record> HistoryStore::thinned(int address, std::optional<WallClock::time_point> since,
                                          std::size_t points) const {
    std::vector<Record> out;
    const auto it = lanes_.find(address);
    if (it == lanes_.end() || points == 0) return out;
    const auto& all = it->second.points;
    const std::size_t first = firstAt(it->second, since);
    const std::size_t n = all.size() - first;
    if (n == 0) return out;
    const std::size_t stride = (n + points - 1) / points;
    // Counted back from the newest, so the last record is always among
    // them and the picks stay put as records arrive.
    for (std::size_t back = 0; back < n; back += stride) out.push_back(unpack(address, all[all.size() - 1 - back]));
    std::reverse(out.begin(), out.end());
    return out;
}

std::size_t HistoryStore::kept(int address) const {
    const auto it = lanes_.find(address);
    return it == lanes_.end() ? 0 : it->second.points.size();
}

}  // namespace ph::http
