#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

// A listening TCP socket for the programs that serve network clients (the
// gateway of the command-line tool, the simulator's listeners): bound on
// HOST:PORT, non-blocking and closed on exec, the port reusable at once
// after a restart.
namespace ph::link {

struct ListenResult {
    int fd = -1;          // -1 on failure
    std::string bound;    // the address bound, "127.0.0.1:40123" or "[::1]:1502"
    std::string error;    // why not, when fd is -1
    bool resolved = true; // false when the host did not resolve
};

// HOST is a name or a numeric address; port 0 takes a free one. Each
// address the host gives is tried in turn; the error is the last one's.
ListenResult ListenTcp(const std::string& host, std::uint16_t port, int backlog);

// A socket address as text, "127.0.0.1:502" or "[::1]:502".
std::string AddressText(const sockaddr_storage& a);

}  // namespace ph::link
