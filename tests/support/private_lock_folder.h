#pragma once

#include <string>

// The serial lock folder of the machine holds whatever other runs and
// other accounts left there. A test that plants lock files, or kills a
// program that holds one, does it in a folder of its own instead.
namespace ph::test {

// Moves this process (and every child it starts from now on) into a
// mount namespace of its own in which the lock folder Qt SerialPort uses
// (/var/lock, links resolved) is an empty tmpfs, sticky and open to all
// as the real one is. Root only. Empty on success, else why not.
std::string UsePrivateLockFolder();

// That folder ("/run/lock" on Debian).
std::string LockFolder();

}  // namespace ph::test
