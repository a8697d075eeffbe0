// SPDX-License-Identifier: GPL-3.0-or-later
// map_time PROGRAM [ARGS...]: starts PROGRAM and prints the seconds from its start until the X
// server maps its first top-level window, then leaves it running and prints its pid on a second
// line. Without a window manager (Xvfb) every top-level window is a child of the root window, so
// the root's MapNotify events show it exactly, without polling. The program's own output goes to
// stderr.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: map_time PROGRAM [ARGS...]\n");
        return 2;
    }
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "map_time: no X display\n");
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    // The selection is in place before the program starts.
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("map_time: fork");
        return 2;
    }
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO); // our stdout is for the figures alone; a caller reads it to its end
        execvp(argv[1], argv + 1);
        std::perror("map_time: exec");
        _exit(127);
    }
    while (xcb_generic_event_t* e = xcb_wait_for_event(x)) {
        const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
        std::free(e);
        if (mapped) {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::printf("%.4f\n%d\n", took.count(), static_cast<int>(child));
            xcb_disconnect(x);
            return 0;
        }
    }
    std::fprintf(stderr, "map_time: lost the X display\n");
    return 2;
}
