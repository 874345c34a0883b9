/*
 * Turns a serve plan into a running gateway: the plan's texts and limits become server settings,
 * the server is started, and only then are the line's turns built on the same queue and counters.
 * Replies travel back from the turns to the server. A null result with error untouched means that
 * no listener was asked for; a failed start leaves its message there.
 */
#include "gateway/serving.h"

#include <cstdio>

#include "process/shutdown.h"

namespace ph::cli::gateway {

std::unique_ptr<Serving> StartServing(link::Line& line, const ServePlan& o, const PollPlan& poll, std::string& error) {
    ServerSettings settings;
    if (!o.serveTcp.empty()) settings.listeners.push_back({o.serveTcpHost, o.serveTcpPort, true});
    if (!o.serveRtu.empty()) settings.listeners.push_back({o.serveRtuHost, o.serveRtuPort, false});
    if (settings.listeners.empty()) return nullptr;
    settings.maxClients = o.serveClients;
    settings.idle = std::chrono::seconds(o.serveIdleS);
    settings.outboxLimit = static_cast<std::size_t>(o.serveUnsent);
    settings.inputLimit = static_cast<std::size_t>(o.serveInput);
    settings.writes = o.serveWrites;
    settings.verbose = o.verbose;

    auto s = std::make_unique<Serving>();
    s->server = std::make_unique<GatewayServer>(std::move(settings), s->queue, s->counters, [] { SignalPipe::Wake(); });
    if (error = s->server->start(); !error.empty()) return nullptr;
    // The turns keep this plain pointer for their replies. Serving declares turns after server, so
    // on destruction the turns go first.
    GatewayServer* server = s->server.get();
    s->turns = std::make_unique<LineTurns>(line, TurnSettingsOf(o, poll), s->queue, s->counters,
                                           [server](ClientReply r) { server->post(std::move(r)); });
    const auto& bound = s->server->bound();
    // Walks bound in the order the listeners were pushed, TCP before RTU: with serveRtu alone its
    // address is bound[0].
    std::size_t i = 0;
    // Port 0 is any free port: the line names the one bound.
    if (!o.serveTcp.empty()) std::fprintf(stderr, "serve-tcp: %s\n", bound[i++].c_str());
    if (!o.serveRtu.empty()) std::fprintf(stderr, "serve-rtu: %s\n", bound[i++].c_str());
    return s;
}

}  // namespace ph::cli::gateway
