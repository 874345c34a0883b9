#include "outputs/fan_out.h"

#include <cstdio>

#include <poll.h>

#include "process/exit_codes.h"
#include "process/say.h"

namespace ph::cli {

int FanOut::open(OutputPlan plan) {
    if (plan.lines) {
        std::string error;
        lines_ = LineSink::Open(plan.output, plan.format, error);
        if (!lines_) {
            Say(error);
            return kExitOutput;
        }
        lines_->watchStop(sigpipe_);
    }
    if (plan.calibrationRecord) {
        calibrations_ = std::make_unique<CalibrationWatch>(*plan.calibrationRecord, plan.calibrationDueDays);
    }
    if (plan.broker) {
        plan.publishing.calibration = calibrations_ != nullptr;
        broker_ = std::make_unique<BrokerSink>(std::move(*plan.broker), std::move(plan.publishing));
        broker_->watchCalibrations(calibrations_.get());
    }
    if (plan.page) {
        if (const BrokerSink* broker = broker_.get()) {
            plan.page->broker = [broker] { return http::BrokerView{broker->connected(), broker->queued()}; };
        }
        if (const CalibrationWatch* calibrations = calibrations_.get()) {
            plan.page->calibration = [calibrations](int address) { return calibrations->standing(address); };
            plan.page->calibrationDueDays = calibrations->dueDays();
        }
        page_ = std::make_unique<Page>(std::move(*plan.page), std::move(plan.pageListen));
        if (const std::string error = page_->server.start(); !error.empty()) {
            Say("--http: " + error);
            return kExitPort;
        }
        // Port 0 is any free port: the line names the one bound.
        std::fprintf(stderr, "http: http://%s/\n", page_->server.bound().c_str());
    }
    // The broker takes each record first: once it has refused, the file
    // gets no more records either, and a file that fails still leaves
    // the record queued for the broker. The page shows only what the
    // other outputs took.
    for (RecordSink* part : {static_cast<RecordSink*>(broker_.get()), static_cast<RecordSink*>(lines_.get()),
                             page_ ? static_cast<RecordSink*>(&page_->sink) : nullptr}) {
        if (part) parts_.push_back(part);
    }
    return kExitOk;
}

bool FanOut::write(const Record& r) {
    for (RecordSink* part : parts_) {
        if (!part->write(r)) {
            failed_ = part;
            return false;
        }
    }
    return true;
}

void FanOut::reopen() {
    for (RecordSink* part : parts_) part->reopen();
}

std::string FanOut::error() const {
    if (failed_) return failed_->error();
    for (const RecordSink* part : parts_) {
        if (part->broken()) return part->error();
    }
    return {};
}

bool FanOut::broken() const {
    for (const RecordSink* part : parts_) {
        if (part->broken()) return true;
    }
    return false;
}

void FanOut::portStateChanged(bool open) {
    for (RecordSink* part : parts_) part->portStateChanged(open);
}

int FanOut::finish(int code) {
    parts_.clear();
    failed_ = nullptr;
    page_.reset();
    if (!broker_) return code;
    // The queue's last chance to land waits on the broker; another stop
    // signal meanwhile ends it at once.
    const unsigned stops = sigpipe_.stops();
    const std::size_t unsent = broker_->stop([&] {
        pollfd p{sigpipe_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) sigpipe_.collect();
        return sigpipe_.stops() > stops;
    });
    Say("broker: dropped " + std::to_string(broker_->dropped()) + ", unsent at exit " + std::to_string(unsent));
    // A refusal that came after the poll's last record (a short poll, a
    // slow TLS handshake) is as final as one that came during it.
    if (broker_->broken() && code != kExitOutput) {
        Say(broker_->error());
        code = kExitOutput;
    }
    return code;
}

}  // namespace ph::cli
