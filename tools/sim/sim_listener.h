#pragma once

#include <memory>
#include <string>

#include "sim/sim_options.h"

// A listening TCP socket for the simulator's network side. It owns its
// descriptor.
namespace ph::sim {

class Listener {
public:
    enum class Kind { RtuOverTcp, ModbusTcp };

    // Bound and listening, without blocking. Null with the reason in error
    // when the host does not resolve or the port cannot be had.
    static std::unique_ptr<Listener> Open(Kind kind, const ListenAddress& at, std::string& error);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    Kind kind() const { return kind_; }
    int fd() const { return fd_; }
    // The address it listens on, numeric, an IPv6 one in brackets:
    // "127.0.0.1:40123", "[::1]:1502".
    const std::string& bound() const { return bound_; }
    // The first-lines line that tells scripts where it listens.
    std::string announcement() const;

private:
    Listener(Kind kind, int fd, std::string bound) : kind_(kind), fd_(fd), bound_(std::move(bound)) {}

    Kind kind_;
    int fd_;
    std::string bound_;
};

}  // namespace ph::sim
