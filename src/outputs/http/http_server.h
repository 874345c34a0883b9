#pragma once

#include <memory>
#include <string>

#include "outputs/http/http_service.h"

// The listener of poll --http, on one event thread (Boost.Beast on Asio):
// fixed routes only (the page and its scripts built into the program,
// /api/status, /api/records, /api/events, /metrics; anything else is 404),
// GET and HEAD only, small requests only, a request's header complete
// within a few seconds of its first byte, silent connections closed, a cap
// on connections and one on live streams (503 beyond it), and on a
// loopback listener only Host headers naming it (against DNS rebinding).
// No connection, slow or idle or streaming, holds a thread: a stream is a
// connection fed by one timer for all of them.
namespace ph::http {

struct ListenSettings {
    std::string host;  // a numeric address or a name
    int port = 0;      // 0 takes a free one
    int streams = 64;  // live /api/events streams at once; more get 503
};

class HttpServer {
public:
    HttpServer(HttpService& service, ListenSettings settings);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts serving; empty on success, else why not
    // ("cannot listen on HOST:PORT: CAUSE").
    std::string start();
    // Returns at once: nothing it waits for sleeps.
    void stop();
    // The address listened on, "127.0.0.1:8080" or "[::1]:8080".
    const std::string& bound() const { return boundText_; }

    // A request's line and headers must be complete this long after its
    // first byte (a total, not a gap between bytes), and each piece of an
    // answer taken within it.
    static constexpr int kClientTimeoutMs = 4000;
    // A connection that sends nothing at all is closed after this.
    static constexpr int kIdleMs = 10000;
    // The largest request (its line and headers) served.
    static constexpr int kMaxRequestBytes = 8192;
    // Connections at once: far above what a plant's pages and scrapers
    // open, and below the open-file limit with room for the rest of the
    // process (see start()).
    static constexpr int kMaxConnections = 960;

    struct Impl;  // the event loop, in http_server.cpp

private:
    HttpService& service_;
    ListenSettings settings_;
    std::string boundText_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ph::http
