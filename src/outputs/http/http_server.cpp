#include "outputs/http/http_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "link/core/host_port.h"
#include "outputs/http/page_assets.h"

namespace ph::http {

namespace {

constexpr std::size_t kRecordsLimit = 10000;  // the most one /api/records answers
constexpr std::size_t kPiece = 256;           // records formatted per lock of the history
// One write per stream this often, with the records since the last and
// the status: soon enough for a page to show a record within a second,
// few enough wake-ups to cost the process little.
constexpr auto kEventsEvery = std::chrono::milliseconds(800);

// Headers every answer carries: nothing may frame, sniff or share it
// across sites (no Access-Control-Allow-Origin, ever).
constexpr const char* kCommonHeaders =
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cross-Origin-Resource-Policy: same-origin\r\n"
    "Connection: close\r\n";
constexpr const char* kPagePolicy =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool IsLoopback(const std::string& numeric) {
    in_addr v4{};
    if (inet_pton(AF_INET, numeric.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, numeric.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// A name to the numeric address CivetWeb binds; empty and the cause when
// it names none.
std::string Numeric(const std::string& host, std::string& cause) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        cause = gai_strerror(rc);
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = found->ai_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    inet_ntop(found->ai_family, where, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

// CivetWeb says only that it failed to set up its ports; a bind of our
// own beforehand names the cause (in use, not permitted, no such address).
std::string BindCause(const std::string& numeric, int port) {
    sockaddr_storage where{};
    socklen_t size = 0;
    if (numeric.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&where);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET6, numeric.c_str(), &a->sin6_addr);
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&where);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, numeric.c_str(), &a->sin_addr);
        size = sizeof *a;
    }
    const int fd = socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    std::string cause;
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), size) != 0) cause = std::strerror(errno);
    close(fd);
    return cause;
}

void Head(mg_connection* c, int status, const char* reason, const char* type, const std::string& extra = {}) {
    mg_printf(c, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nCache-Control: no-store\r\n%s%s", status, reason, type,
              kCommonHeaders, extra.c_str());
}

int Answer(mg_connection* c, int status, const char* reason, const char* type, const std::string& body,
           bool head, const std::string& extra = {}) {
    Head(c, status, reason, type, extra + "Content-Length: " + std::to_string(body.size()) + "\r\n");
    mg_printf(c, "\r\n");
    if (!head && !body.empty()) mg_write(c, body.data(), body.size());
    return status;
}

int Refuse(mg_connection* c, int status, const char* reason, const std::string& why, bool head) {
    return Answer(c, status, reason, "text/plain; charset=utf-8", why + "\n", head);
}

std::optional<std::string> Query(const mg_request_info* ri, const char* name) {
    if (!ri->query_string) return std::nullopt;
    char value[256];
    const int n = mg_get_var(ri->query_string, std::strlen(ri->query_string), name, value, sizeof value);
    if (n < 0) return n == -1 ? std::nullopt : std::optional<std::string>(std::string(1, '\x01'));
    return std::string(value, static_cast<std::size_t>(n));
}

std::optional<long> Whole(const std::string& text, long min, long max) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < min || v > max) return std::nullopt;
    return v;
}

// ISO 8601 with a date and a time; an offset or Z, else local time. An
// unescaped '+' of the offset arrives as a space.
std::optional<WallClock::time_point> IsoInstant(std::string text) {
    std::replace(text.begin(), text.end(), ' ', '+');
    const QDateTime t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return WallClock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

}  // namespace

struct HttpServer::Routes {
    static int Handle(mg_connection* c, void* data) {
        HttpServer& s = *static_cast<HttpServer*>(data);
        const mg_request_info* ri = mg_get_request_info(c);
        const std::string method = ri->request_method ? ri->request_method : "";
        const bool head = method == "HEAD";
        if (s.loopback_ && !HostAllowed(s, mg_get_header(c, "Host"))) {
            return Refuse(c, 403, "Forbidden", "this listener answers only to localhost and its own address", head);
        }
        if (method != "GET" && !head) {
            return Answer(c, 405, "Method Not Allowed", "text/plain; charset=utf-8", "read-only: GET and HEAD only\n",
                          false, "Allow: GET, HEAD\r\n");
        }
        const std::string path = ri->local_uri ? ri->local_uri : "";
        for (const Asset& a : PageAssets()) {
            if (path == a.route) {
                const std::string policy = std::strcmp(a.type, "text/html") == 0 ? kPagePolicy : "";
                const std::string type = std::string(a.type) + "; charset=utf-8";
                return Answer(c, 200, "OK", type.c_str(), std::string(a.data, a.size), head, policy);
            }
        }
        if (path == "/api/status") {
            return Answer(c, 200, "OK", "application/json; charset=utf-8", StatusJson(s.service_.snapshot()) + "\n",
                          head);
        }
        if (path == "/metrics") return Answer(c, 200, "OK", kMetricsType, MetricsText(s.service_.snapshot()), head);
        if (path == "/api/records") return Records(s, c, ri, head);
        if (path == "/api/events") return Events(s, c, head);
        return Refuse(c, 404, "Not Found", "no such page", head);
    }

    static bool HostAllowed(const HttpServer& s, const char* header) {
        if (!header) return false;
        const std::string host = Lower(header);
        const std::string port = ":" + std::to_string(s.settings_.port);
        const std::string bound = link::BracketedHost(s.bound_);
        for (const std::string& name : {std::string("localhost"), std::string("127.0.0.1"), std::string("[::1]"),
                                        bound, Lower(s.settings_.host)}) {
            if (host == name || host == name + port) return true;
        }
        return false;
    }

    static int Records(HttpServer& s, mg_connection* c, const mg_request_info* ri, bool head) {
        const auto addressText = Query(ri, "address");
        const auto address = addressText ? Whole(*addressText, 1, 249) : std::nullopt;
        if (!address || !s.service_.knows(static_cast<int>(*address))) {
            return Refuse(c, 400, "Bad Request", "address: expected one of the polled addresses", head);
        }
        std::optional<WallClock::time_point> since;
        if (const auto text = Query(ri, "since")) {
            since = IsoInstant(*text);
            if (!since) return Refuse(c, 400, "Bad Request", "since: expected an ISO 8601 time", head);
        }
        std::size_t limit = kRecordsLimit;
        if (const auto text = Query(ri, "limit")) {
            const auto n = Whole(*text, 1, 1000000000L);
            if (!n) return Refuse(c, 400, "Bad Request", "limit: expected a whole number from 1", head);
            limit = std::min(limit, static_cast<std::size_t>(*n));
        }
        std::optional<std::size_t> points;
        if (const auto text = Query(ri, "points")) {
            const auto n = Whole(*text, 1, static_cast<long>(kRecordsLimit));
            if (!n) return Refuse(c, 400, "Bad Request", "points: expected a whole number from 1 to 10000", head);
            points = static_cast<std::size_t>(*n);
        }
        Head(c, 200, "OK", "application/x-ndjson; charset=utf-8", "Transfer-Encoding: chunked\r\n");
        mg_printf(c, "\r\n");
        if (head) return 200;
        const int a = static_cast<int>(*address);
        auto send = [&](const std::vector<Record>& rs) {
            std::string piece;
            for (const Record& r : rs) piece += cli::RecordJson(r);
            return piece.empty() || mg_send_chunk(c, piece.data(), static_cast<unsigned>(piece.size())) > 0;
        };
        if (points) {
            // A chart's worth, taken evenly over the span.
            const auto rs = s.service_.thinned(a, since, std::min(*points, limit));
            for (std::size_t i = 0; i < rs.size(); i += kPiece) {
                if (!send({rs.begin() + static_cast<long>(i), rs.begin() + static_cast<long>(std::min(rs.size(), i + kPiece))}))
                    return 200;
            }
        } else {
            // In pieces, so a full answer is never built in memory.
            unsigned long long after = 0;
            std::size_t sent = 0;
            while (sent < limit) {
                const auto rs = s.service_.span(a, since, after, std::min(kPiece, limit - sent));
                if (rs.empty()) break;
                if (!send(rs)) return 200;
                sent += rs.size();
                after = rs.back().seq;
            }
        }
        mg_send_chunk(c, "", 0);
        return 200;
    }

    // Server-sent events: the records filed since the last write
    // ("record"), then the status ("status").
    static int Events(HttpServer& s, mg_connection* c, bool head) {
        Head(c, 200, "OK", "text/event-stream; charset=utf-8");
        mg_printf(c, "\r\n");
        if (head) return 200;
        unsigned long long serial = s.service_.serial();
        std::chrono::milliseconds wait{0};
        while (!s.service_.stopping()) {
            std::string out;
            for (const Record& r : s.service_.newer(serial, wait)) {
                out += "event: record\ndata: " + RecordObject(r) + "\n\n";
            }
            wait = kEventsEvery;
            out += "event: status\ndata: " + StatusJson(s.service_.snapshot()) + "\n\n";
            if (mg_write(c, out.data(), out.size()) <= 0) break;
        }
        return 200;
    }
};

HttpServer::HttpServer(HttpService& service, ListenSettings settings)
    : service_(service), settings_(std::move(settings)) {}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::start() {
    const std::string where = link::JoinHostPort(settings_.host, settings_.port);
    std::string cause;
    bound_ = Numeric(settings_.host, cause);
    if (bound_.empty()) return "cannot listen on " + where + ": " + cause;
    loopback_ = IsLoopback(bound_);
    if (bound_.find(':') != std::string::npos && !mg_check_feature(MG_FEATURES_IPV6)) {
        return "cannot listen on " + where + ": the CivetWeb library here was built without IPv6; use an IPv4 address";
    }
    if (const std::string why = BindCause(bound_, settings_.port); !why.empty()) {
        return "cannot listen on " + where + ": " + why;
    }
    const std::string ports = link::JoinHostPort(bound_, settings_.port);
    const std::string threads = std::to_string(settings_.clients);
    const std::string timeout = std::to_string(kClientTimeoutMs);
    const std::string maxRequest = std::to_string(kMaxRequestBytes);
    const char* options[] = {"listening_ports",    ports.c_str(),      "num_threads",      threads.c_str(),
                             "connection_queue",   threads.c_str(),    "request_timeout_ms", timeout.c_str(),
                             "max_request_size",   maxRequest.c_str(), "enable_keep_alive", "no",
                             // CivetWeb answers a CORS preflight by itself,
                             // allowing every origin unless told none.
                             "access_control_allow_origin", "", "access_control_allow_methods", "",
                             "access_control_allow_headers", "", nullptr};
    mg_callbacks callbacks{};
    // CivetWeb's own log lines would repeat what a client did wrong: one
    // per bad request, on the logger's stderr.
    callbacks.log_message = [](const mg_connection*, const char*) { return 1; };
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options;
    char text[256] = {};
    unsigned code = 0;
    mg_error_data error{&code, text, sizeof text};
    context_ = mg_start2(&init, &error);
    if (!context_) return "cannot listen on " + where + ": " + (text[0] ? text : "the server did not start");
    mg_set_request_handler(context_, "/", &Routes::Handle, this);
    return {};
}

void HttpServer::stop() {
    if (!context_) return;
    service_.stop();  // ends the live streams, which mg_stop waits for
    mg_stop(context_);
    context_ = nullptr;
}

}  // namespace ph::http
