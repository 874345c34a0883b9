#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "poll/line_keeper.h"
#include "poll/master.h"
#include "poll/poll_plan.h"
#include "poll/record.h"
#include "poll/record_sink.h"
#include "poll/slack_turns.h"

// The work of one tick of the poll: a data query to each address, one
// record per answer or failure, and the overrun records of skipped ticks.
namespace ph::cli {

// The record of one data query's outcome (an error record when it failed).
Record RecordOf(int address, const std::string& run, unsigned long long seq, WallClock::time_point sent,
                const Exchange& ex);

class PollTick {
public:
    enum class End { Done, Stopped, OutputFailed };

    // turns: told what each station answered (may be null). On a network
    // line, after the plan's reconnectAfter data queries in a row without
    // an answer the line is made again.
    PollTick(Line& line, Master& master, LineKeeper& keeper, const PollPlan& plan, std::string run, RecordSink& sink,
             SlackTurns* turns);
    ~PollTick();

    // A data query to each address in turn (none while the line is
    // closed: those are port-lost records), each outcome a record.
    End queries();
    // One overrun record per address for each tick skipped, timed when
    // its request would have gone out. False when the output failed.
    bool overruns(const std::vector<WallClock::time_point>& skipped);

private:
    class AlarmStamp;
    // The record, stamped with the band's state, into the sink, or the
    // sink's error said (false).
    bool put(Record r);

    Line& line_;
    Master& master_;
    LineKeeper& keeper_;
    const std::vector<int>& addresses_;
    std::string run_;
    RecordSink& sink_;
    SlackTurns* turns_;
    int reconnectAfter_;
    std::map<int, unsigned long long> seq_;
    // The poll's own data queries in a row that got nothing back; any
    // answer from any address resets it, so one dead sensor among
    // answering ones never counts up to it.
    int unanswered_ = 0;
    std::unique_ptr<AlarmStamp> alarms_;
    std::optional<WallClock::time_point> lastTime_;
    bool saidClockBack_ = false;
};

}  // namespace ph::cli
