#pragma once

// TCP keep-alive for every network line, the command-line tool's and the
// window's alike. A device server that rebooted or whose path died
// without a close leaves a connection that looks open for hours: the
// system's first probe comes after two hours. Here an idle connection is
// probed after 10 s, every 5 s, and given up after 3 probes unanswered;
// TCP_USER_TIMEOUT bounds the same way a request the peer never
// acknowledges, which keep-alive does not probe. The end then shows as a
// failed read, which every line already takes for a lost port.
namespace ph::link {

struct KeepAliveTimes {
    int idleS = 10;      // quiet before the first probe
    int intervalS = 5;   // between probes
    int probes = 3;      // unanswered probes before the end
    // Unacknowledged data is given up after the same time in all.
    int userTimeoutMs() const { return (idleS + intervalS * probes) * 1000; }
};

// The times above; PH_TEST_KEEPALIVE_S=N (tests only: a dead path made
// in a test must be found in seconds) makes each step N seconds.
KeepAliveTimes KeepAliveTimesInUse();

// Sets keep-alive and the user timeout on a connected TCP socket; false
// when the system refused any of it.
bool SetKeepAlive(int fd);

}  // namespace ph::link
