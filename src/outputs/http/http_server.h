#pragma once

#include <string>

#include "outputs/http/http_service.h"

struct mg_context;

// The listener of poll --http, on CivetWeb: fixed routes only (the page
// and its scripts built into the program, /api/status, /api/records,
// /api/events, /metrics; anything else is 404), GET and HEAD only, at most
// `clients` connections served at once, slow or silent clients cut after a
// few seconds, small requests only, and on a loopback listener only Host
// headers naming it (against DNS rebinding).
namespace ph::http {

struct ListenSettings {
    std::string host;  // a numeric address or a name
    int port = 0;
    int clients = 16;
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
    void stop();

    // Seconds a client has to send its request, and to take each piece
    // of the answer.
    static constexpr int kClientTimeoutMs = 4000;
    // The largest request (its line and headers) served.
    static constexpr int kMaxRequestBytes = 8192;

    struct Routes;  // the handlers, in http_server.cpp

private:
    HttpService& service_;
    ListenSettings settings_;
    std::string bound_;  // the numeric address listened on
    bool loopback_ = false;
    mg_context* context_ = nullptr;

    friend struct Routes;
};

}  // namespace ph::http
