// The kernel's termios2 interface. <asm/termbits.h> and <termios.h> define the same names
// differently, so this file includes nothing else.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "serialdevice.h"

static_assert(sizeof(termios2::c_cc) == PORT_NCCS, "PortTermios must mirror termios2");
static_assert(sizeof(termios2) == sizeof(PortTermios), "PortTermios must mirror termios2");

const uint32_t PORT_BOTHER = BOTHER;

namespace {

// Field by field both ways: the two structures have the same members but are distinct types.
template <class From, class To> void CopyTermios(const From& from, To& to)
{
    to.c_iflag = from.c_iflag;
    to.c_oflag = from.c_oflag;
    to.c_cflag = from.c_cflag;
    to.c_lflag = from.c_lflag;
    to.c_line = from.c_line;
    for (size_t i = 0; i < PORT_NCCS; ++i)
        to.c_cc[i] = from.c_cc[i];
    to.c_ispeed = from.c_ispeed;
    to.c_ospeed = from.c_ospeed;
}

} // namespace

int PortGetTermios(int fd, PortTermios* tio)
{
    termios2 kernel {};
    if (ioctl(fd, TCGETS2, &kernel) != 0)
        return -1;
    CopyTermios(kernel, *tio);
    return 0;
}

int PortSetTermios(int fd, const PortTermios* tio)
{
    termios2 kernel {};
    CopyTermios(*tio, kernel);
    return ioctl(fd, TCSETS2, &kernel);
}
