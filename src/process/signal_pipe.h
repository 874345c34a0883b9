#pragma once

#include <csignal>
#include <string>

// Signals as bytes on one pipe per process. Each handler writes its
// signal's number into the non-blocking pipe and does nothing else, so
// every reaction happens in the loop that watches the pipe's read end;
// a signal that comes before that loop runs waits in the pipe.
namespace ph::signal_pipe {

// Makes the pipe, once per process. False (errno set) when it cannot.
bool Open();
// Sends sig into the pipe from now on; the action it replaces goes into
// previous when one is given. False (errno set) on failure.
bool Catch(int sig, struct sigaction* previous = nullptr);
// One byte into the pipe from anywhere, a handler or another thread.
// 0 is no signal's number, so it is free for such a wake-up.
void Post(char byte);
// Readable while something waits; -1 before Open().
int ReadEnd();
// Everything that waits, in arrival order.
std::string Drain();
// Closes the pipe; the handlers must be gone first.
void Close();

}  // namespace ph::signal_pipe
