// SPDX-License-Identifier: GPL-3.0-or-later
// run_time PROGRAM [ARGS...]: runs PROGRAM once, its output thrown away, and prints the
// milliseconds from its start (posix_spawn) until it has ended (waitpid), then its exit status.
// The time of a shell starting a program (its fork, a subprocess for the clock) stays outside:
// on a virtual machine those took more than a short program itself, and made any two programs
// look alike.

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_time PROGRAM [ARGS...]\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ) != 0) {
        std::fprintf(stderr, "run_time: %s cannot be started\n", argv[1]);
        return 2;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    std::printf("%.3f %d\n", std::chrono::duration<double, std::milli>(end - start).count(),
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
