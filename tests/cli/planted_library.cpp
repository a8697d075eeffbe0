// SPDX-License-Identifier: GPL-3.0-or-later
// A library that says so when it is loaded. Put in a folder under the name of one the program
// needs, it shows whether the program takes its libraries from there.

#include <cstdio>

__attribute__((constructor)) static void sayLoaded()
{
    std::fputs("PLANTED LIBRARY LOADED\n", stderr);
}
