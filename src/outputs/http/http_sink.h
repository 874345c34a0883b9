#pragma once

#include "outputs/http/http_service.h"
#include "poll/record_sink.h"

namespace ph::http {

// The tee of poll --http: every record to the poll's own output first,
// then queued for the HTTP side (which never makes the poll wait).
class HttpSink : public cli::RecordSink {
public:
    HttpSink(HttpService& service, cli::RecordSink& inner) : service_(service), inner_(inner) {}

    bool write(const Record& r) override {
        if (!inner_.write(r)) return false;
        service_.push(r);
        return true;
    }
    void reopen() override { inner_.reopen(); }
    std::string error() const override { return inner_.error(); }
    bool broken() const override { return inner_.broken(); }
    void portStateChanged(bool open) override {
        service_.setPortOpen(open);
        inner_.portStateChanged(open);
    }

private:
    HttpService& service_;
    cli::RecordSink& inner_;
};

}  // namespace ph::http
