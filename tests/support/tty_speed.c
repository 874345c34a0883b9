/*
 * Asks the driver for its output speed, giving 0 on failure.
 */
#include "support/tty_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

unsigned long TtyOutputSpeed(int fd) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}
