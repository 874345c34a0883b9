#pragma once

#include <string>

// What a name resolves to is the machine's: Debian writes `localhost` for
// both ::1 and 127.0.0.1, other machines for 127.0.0.1 alone. A test that
// depends on it says which it wants.
namespace ph::test {

// Moves this thread (and every thread and child it starts from now on)
// into a mount namespace of its own whose /etc/hosts holds `content`.
// Root only. Empty on success, else why not.
std::string UsePrivateHosts(const std::string& content);

}  // namespace ph::test
