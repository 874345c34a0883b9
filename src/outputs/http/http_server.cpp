#include "outputs/http/http_server.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cctype>
#include <cstring>
#include <list>
#include <thread>

#include "link/core/host_port.h"
#include "link/core/tcp_listen.h"
#include "outputs/http/page_assets.h"

namespace ph::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kRecordsLimit = 10000;  // the most one /api/records answers
constexpr std::size_t kPiece = 256;           // records formatted per lock of the history
// One write to every stream this often, with the records since the last
// and the status: soon enough for a page to show a record within a
// second, few enough wake-ups to cost the process little. One timer feeds
// all the streams, so a hundred tabs cost one wake-up, not a hundred.
constexpr auto kEventsEvery = std::chrono::milliseconds(800);
// A stream whose reader takes less than it is sent is closed once this
// much waits for it, or once a write has waited kClientTimeoutMs.
constexpr std::size_t kStreamBacklog = 1 << 20;
// The open-file limit left for everything else in the process.
constexpr int kOtherFiles = 64;
// After the answer, what the client still sends is read and dropped for
// this long, so that closing does not reset the answer away.
constexpr auto kLinger = std::chrono::milliseconds(1000);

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

std::string Head(int status, const char* reason, const std::string& type, const std::string& extra = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nCache-Control: no-store\r\n" + kCommonHeaders + extra;
}

std::string Answer(int status, const char* reason, const std::string& type, const std::string& body, bool head,
                   const std::string& extra = {}) {
    std::string out = Head(status, reason, type, extra + "Content-Length: " + std::to_string(body.size()) + "\r\n");
    out += "\r\n";
    if (!head) out += body;
    return out;
}

std::string Refuse(int status, const char* reason, const std::string& why, bool head) {
    return Answer(status, reason, "text/plain; charset=utf-8", why + "\n", head);
}

std::string Chunk(const std::string& data) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A query's variable, form-decoded ('+' is a space); the name matched
// without case. A value too long for any field is "\x01", which no field
// takes.
std::optional<std::string> Query(const std::string& query, const char* name) {
    const std::size_t n = std::strlen(name);
    std::size_t at = 0;
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        if (end - at > n && query[at + n] == '=' && Lower(query.substr(at, n)) == Lower(name)) {
            std::string value;
            for (std::size_t i = at + n + 1; i < end; ++i) {
                const char c = query[i];
                if (c == '+') {
                    value += ' ';
                } else if (c == '%' && i + 2 < end && HexDigit(query[i + 1]) >= 0 && HexDigit(query[i + 2]) >= 0) {
                    value += static_cast<char>(HexDigit(query[i + 1]) * 16 + HexDigit(query[i + 2]));
                    i += 2;
                } else {
                    value += c;
                }
            }
            if (value.size() >= 256) return std::string(1, '\x01');
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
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

class Session;

struct HttpServer::Impl {
    explicit Impl(HttpServer& s) : service(s.service_), settings(s.settings_) {}

    HttpService& service;
    const ListenSettings& settings;
    std::string bound;  // the numeric address, without the port
    bool loopback = false;
    int port = 0;
    int maxConnections = kMaxConnections;

    int connections = 0;
    std::list<std::weak_ptr<Session>> streams;
    int liveStreams = 0;
    unsigned long long tickSerial = 0;  // the records the streams were sent up to
    bool ticking = false;

    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer retry{io};
    asio::steady_timer tick{io};
    std::thread thread;

    void accept();
    void startTicking();
    void onTick();
};

// One connection: its request, then its answer, then closed. A live
// stream stays here, written to by the impl's timer.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(HttpServer::Impl& impl, tcp::socket socket) : impl_(impl), stream_(std::move(socket)) {
        ++impl_.connections;
        parser_.header_limit(HttpServer::kMaxRequestBytes);
    }
    ~Session() {
        --impl_.connections;
        if (streaming_) --impl_.liveStreams;
    }

    void start() {
        // Silent until the first byte for at most kIdleMs; from that byte
        // the whole header has kClientTimeoutMs.
        stream_.expires_after(std::chrono::milliseconds(HttpServer::kIdleMs));
        auto self = shared_from_this();
        stream_.async_read_some(buffer_.prepare(HttpServer::kMaxRequestBytes), [self](error_code e, std::size_t n) {
            if (e) return self->drop();
            self->buffer_.commit(n);
            self->stream_.expires_after(std::chrono::milliseconds(HttpServer::kClientTimeoutMs));
            bhttp::async_read_header(self->stream_, self->buffer_, self->parser_,
                                     [self](error_code e2, std::size_t) { self->onHeader(e2); });
        });
    }

    // Called by the impl's timer.
    void feed(const std::string& out) {
        if (closing_) return;
        outbox_ += out;
        if (outbox_.size() > kStreamBacklog) return drop();
        if (!writing_) flush();
    }
    unsigned long long serial = 0;  // the records this stream was sent up to

private:
    void onHeader(error_code e) {
        if (e == bhttp::error::header_limit || e == bhttp::error::buffer_overflow) {
            return finish(Refuse(431, "Request Header Fields Too Large", "request too large: at most 8 KiB", false));
        }
        if (e == beast::error::timeout || e == asio::error::eof || e == asio::error::connection_reset ||
            e == bhttp::error::end_of_stream || e == asio::error::operation_aborted) {
            return drop();
        }
        if (e || (parser_.get().version() != 10 && parser_.get().version() != 11)) {
            return finish(Refuse(400, "Bad Request", "bad request", false));
        }
        handle(parser_.get());
    }

    void handle(const bhttp::request<bhttp::empty_body>& req) {
        const std::string method(req.method_string());
        const bool head = method == "HEAD";
        const auto host = req.find(bhttp::field::host);
        if (impl_.loopback && !HostAllowed(host == req.end() ? std::nullopt : std::optional<std::string>(host->value()))) {
            return finish(Refuse(403, "Forbidden", "this listener answers only to localhost and its own address", head));
        }
        if (method != "GET" && !head) {
            return finish(Answer(405, "Method Not Allowed", "text/plain; charset=utf-8", "read-only: GET and HEAD only\n",
                                 false, "Allow: GET, HEAD\r\n"));
        }
        const std::string target(req.target());
        const std::size_t mark = target.find('?');
        const std::string path = target.substr(0, mark);
        const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
        for (const Asset& a : PageAssets()) {
            if (path == a.route) {
                const std::string policy = std::strcmp(a.type, "text/html") == 0 ? kPagePolicy : "";
                const std::string type = std::string(a.type) + "; charset=utf-8";
                return finish(Answer(200, "OK", type, std::string(a.data, a.size), head, policy));
            }
        }
        HttpService& service = impl_.service;
        if (path == "/api/status") {
            return finish(Answer(200, "OK", "application/json; charset=utf-8", StatusJson(service.snapshot()) + "\n", head));
        }
        if (path == "/metrics") return finish(Answer(200, "OK", kMetricsType, MetricsText(service.snapshot()), head));
        if (path == "/api/records") return records(query, head);
        if (path == "/api/events") return events(head);
        return finish(Refuse(404, "Not Found", "no such page", head));
    }

    bool HostAllowed(const std::optional<std::string>& header) const {
        if (!header) return false;
        const std::string host = Lower(*header);
        const std::string port = ":" + std::to_string(impl_.port);
        const std::string bound = link::BracketedHost(impl_.bound);
        for (const std::string& name : {std::string("localhost"), std::string("127.0.0.1"), std::string("[::1]"), bound,
                                        Lower(impl_.settings.host)}) {
            if (host == name || host == name + port) return true;
        }
        return false;
    }

    void records(const std::string& query, bool head) {
        HttpService& service = impl_.service;
        const auto addressText = Query(query, "address");
        const auto address = addressText ? Whole(*addressText, 1, 249) : std::nullopt;
        if (!address || !service.knows(static_cast<int>(*address))) {
            return finish(Refuse(400, "Bad Request", "address: expected one of the polled addresses", head));
        }
        if (const auto text = Query(query, "since")) {
            since_ = IsoInstant(*text);
            if (!since_) return finish(Refuse(400, "Bad Request", "since: expected an ISO 8601 time", head));
        }
        limit_ = kRecordsLimit;
        if (const auto text = Query(query, "limit")) {
            const auto n = Whole(*text, 1, 1000000000L);
            if (!n) return finish(Refuse(400, "Bad Request", "limit: expected a whole number from 1", head));
            limit_ = std::min(limit_, static_cast<std::size_t>(*n));
        }
        std::optional<std::size_t> points;
        if (const auto text = Query(query, "points")) {
            const auto n = Whole(*text, 1, static_cast<long>(kRecordsLimit));
            if (!n) return finish(Refuse(400, "Bad Request", "points: expected a whole number from 1 to 10000", head));
            points = static_cast<std::size_t>(*n);
        }
        std::string out = Head(200, "OK", "application/x-ndjson; charset=utf-8", "Transfer-Encoding: chunked\r\n");
        out += "\r\n";
        if (head) return finish(out);
        address_ = static_cast<int>(*address);
        // A chart's worth, taken evenly over the span, is small and taken
        // at once; a plain span goes in pieces, so a full answer is never
        // built in memory.
        if (points) thinned_ = service.thinned(address_, since_, std::min(*points, limit_));
        thinnedMode_ = points.has_value();
        write(std::move(out), [](Session& s) { s.nextPiece(); });
    }

    void nextPiece() {
        HttpService& service = impl_.service;
        std::vector<Record> rs;
        if (thinnedMode_) {
            const std::size_t to = std::min(thinned_.size(), at_ + kPiece);
            rs.assign(thinned_.begin() + static_cast<long>(at_), thinned_.begin() + static_cast<long>(to));
            at_ = to;
        } else if (sent_ < limit_) {
            rs = service.span(address_, since_, after_, std::min(kPiece, limit_ - sent_));
            sent_ += rs.size();
            if (!rs.empty()) after_ = rs.back().seq;
        }
        std::string piece;
        for (const Record& r : rs) piece += cli::RecordJson(r);
        if (piece.empty()) return finish("0\r\n\r\n");
        write(Chunk(piece), [](Session& s) { s.nextPiece(); });
    }

    // Server-sent events: the records filed since the last write
    // ("record"), then the status ("status").
    void events(bool head) {
        std::string out = Head(200, "OK", "text/event-stream; charset=utf-8");
        out += "\r\n";
        if (head) return finish(out);
        if (impl_.liveStreams >= impl_.settings.streams) {
            return finish(Refuse(503, "Service Unavailable",
                                 "too many live streams: at most " + std::to_string(impl_.settings.streams),
                                 false));
        }
        HttpService& service = impl_.service;
        streaming_ = true;
        ++impl_.liveStreams;
        serial = service.serial();
        impl_.streams.push_back(weak_from_this());
        impl_.startTicking();
        // What the client sends from now on is only read to see it go.
        readUntilGone();
        feed(out + "event: status\ndata: " + StatusJson(service.snapshot()) + "\n\n");
    }

    void readUntilGone() {
        auto self = shared_from_this();
        stream_.socket().async_read_some(asio::buffer(sink_, sizeof sink_), [self](error_code e, std::size_t) {
            if (e) return self->drop();
            self->readUntilGone();
        });
    }

    void flush() {
        if (outbox_.empty()) return;
        writing_ = true;
        inflight_.swap(outbox_);
        outbox_.clear();
        stream_.expires_after(std::chrono::milliseconds(HttpServer::kClientTimeoutMs));
        auto self = shared_from_this();
        asio::async_write(stream_, asio::buffer(inflight_), [self](error_code e, std::size_t) {
            self->writing_ = false;
            if (e) return self->drop();
            // Reads of a stream's client have no deadline.
            self->stream_.expires_never();
            self->flush();
        });
    }

    // Writes `out` within kClientTimeoutMs, then `next`.
    void write(std::string out, void (*next)(Session&)) {
        inflight_ = std::move(out);
        stream_.expires_after(std::chrono::milliseconds(HttpServer::kClientTimeoutMs));
        auto self = shared_from_this();
        asio::async_write(stream_, asio::buffer(inflight_), [self, next](error_code e, std::size_t) {
            if (e) return self->drop();
            next(*self);
        });
    }

    // The last of an answer, then a close the client sees as the end.
    void finish(std::string out) {
        write(std::move(out), [](Session& s) { s.linger(); });
    }

    void linger() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLinger);
        auto self = shared_from_this();
        stream_.async_read_some(asio::buffer(sink_, sizeof sink_), [self](error_code e, std::size_t) {
            if (e) return self->drop();
            self->linger();
        });
    }

    void drop() {
        if (closing_) return;
        closing_ = true;
        error_code ignored;
        stream_.socket().close(ignored);
    }

    HttpServer::Impl& impl_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{static_cast<std::size_t>(HttpServer::kMaxRequestBytes)};
    bhttp::request_parser<bhttp::empty_body> parser_;
    std::string inflight_;
    std::string outbox_;
    char sink_[512];
    bool writing_ = false;
    bool closing_ = false;
    bool streaming_ = false;

    // /api/records in pieces
    int address_ = 0;
    std::optional<WallClock::time_point> since_;
    std::size_t limit_ = kRecordsLimit;
    bool thinnedMode_ = false;
    std::vector<Record> thinned_;
    std::size_t at_ = 0;
    std::size_t sent_ = 0;
    unsigned long long after_ = 0;
};

void HttpServer::Impl::accept() {
    acceptor.async_accept([this](error_code e, tcp::socket socket) {
        if (e == asio::error::operation_aborted) return;
        if (e) {
            // Out of files or memory for a moment: try again shortly
            // rather than spin.
            retry.expires_after(std::chrono::milliseconds(50));
            retry.async_wait([this](error_code w) {
                if (!w) accept();
            });
            return;
        }
        if (connections >= maxConnections) {
            error_code ignored;
            socket.close(ignored);
        } else {
            std::make_shared<Session>(*this, std::move(socket))->start();
        }
        accept();
    });
}

void HttpServer::Impl::startTicking() {
    if (ticking) return;
    ticking = true;
    tickSerial = service.serial();
    tick.expires_after(kEventsEvery);
    tick.async_wait([this](error_code e) {
        if (!e) onTick();
    });
}

void HttpServer::Impl::onTick() {
    const std::vector<Record> rs = service.newer(tickSerial, std::chrono::milliseconds(0));
    // The records filed in this span are numbered (first, tickSerial].
    const unsigned long long first = tickSerial - rs.size();
    std::vector<std::string> events;
    events.reserve(rs.size());
    for (const Record& r : rs) events.push_back("event: record\ndata: " + RecordObject(r) + "\n\n");
    const std::string status = "event: status\ndata: " + StatusJson(service.snapshot()) + "\n\n";
    std::string all;
    for (const std::string& e : events) all += e;
    all += status;
    for (auto it = streams.begin(); it != streams.end();) {
        const auto s = it->lock();
        if (!s) {
            it = streams.erase(it);
            continue;
        }
        // A stream that began inside this span has had what was filed
        // before it began.
        const unsigned long long skip = std::min<unsigned long long>(
            s->serial > first ? s->serial - first : 0, events.size());
        if (skip == 0) {
            s->feed(all);
        } else {
            std::string out;
            for (std::size_t i = static_cast<std::size_t>(skip); i < events.size(); ++i) out += events[i];
            s->feed(out + status);
        }
        s->serial = tickSerial;
        ++it;
    }
    if (streams.empty()) {
        ticking = false;
        return;
    }
    tick.expires_after(kEventsEvery);
    tick.async_wait([this](error_code e) {
        if (!e) onTick();
    });
}

HttpServer::HttpServer(HttpService& service, ListenSettings settings)
    : service_(service), settings_(std::move(settings)) {}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::start() {
    const std::string where = link::JoinHostPort(settings_.host, settings_.port);
    const link::ListenResult l = link::ListenTcp(settings_.host, static_cast<std::uint16_t>(settings_.port), 128);
    if (l.fd < 0) return "cannot listen on " + where + ": " + l.error;
    auto impl = std::make_unique<Impl>(*this);
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &size);
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        impl->port = ntohs(v6->sin6_port);
    } else {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        impl->port = ntohs(v4->sin_port);
    }
    impl->bound = text;
    impl->loopback = IsLoopback(impl->bound);
    boundText_ = l.bound;
    // The open-file limit is left as it is: the broker's library waits on
    // its socket with select(), which takes no descriptor above 1023. The
    // cap keeps room below it for the port, the outputs and the broker.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        impl->maxConnections = std::max(8, std::min(kMaxConnections, static_cast<int>(files.rlim_cur) - kOtherFiles));
    }
    error_code e;
    impl->acceptor.assign(a.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), l.fd, e);
    if (e) {
        ::close(l.fd);
        return "cannot listen on " + where + ": " + e.message();
    }
    impl->accept();
    Impl* loop = impl.get();
    impl->thread = std::thread([loop] { loop->io.run(); });
    impl_ = std::move(impl);
    return {};
}

void HttpServer::stop() {
    if (!impl_) return;
    service_.stop();  // ends the filing thread
    impl_->io.stop();
    impl_->thread.join();
    impl_.reset();
}

}  // namespace ph::http
