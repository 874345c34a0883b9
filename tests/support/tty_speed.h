#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The baud rate a tty's driver holds, custom rates included. Kept in C of
// its own because the kernel's termios2 header clashes with <termios.h>.
unsigned long TtyOutputSpeed(int fd);

#ifdef __cplusplus
}
#endif
