/*
 * Asks the X server for the extension over a connection opened just for this question.
 */
#include "commands/doctor_xtest.hpp"

#include <X11/Xlib.h>

namespace sayo::commands {

std::optional<bool> xtest_present()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    int opcode = 0;
    int event = 0;
    int error = 0;
    // Xlib fills all three numbers; only the return value matters here.
    bool const present = XQueryExtension(display, "XTEST", &opcode, &event, &error) != 0;
    XCloseDisplay(display);
    return present;
}

}
