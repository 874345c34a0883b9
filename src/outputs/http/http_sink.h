#pragma once

#include "outputs/http/http_service.h"
#include "poll/record_sink.h"

namespace ph::http {

// The page's part of a poll's outputs: each record queued for the HTTP
// side (which never makes the poll wait), and the port's state shown.
class HttpSink : public cli::RecordSink {
public:
    explicit HttpSink(HttpService& service) : service_(service) {}

    bool write(const Record& r) override {
        service_.push(r);
        return true;
    }
    std::string error() const override { return {}; }
    void portStateChanged(bool open) override { service_.setPortOpen(open); }

private:
    HttpService& service_;
};

}  // namespace ph::http
