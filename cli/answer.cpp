// SPDX-License-Identifier: GPL-3.0-or-later
#include "answer.h"

#include <cstdio>
#include <string_view>

namespace cli {

int respond(const Answer& answer)
{
    std::fwrite(answer.out.data(), 1, answer.out.size(), stdout);
    std::fwrite(answer.err.data(), 1, answer.err.size(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    return answer.status;
}

std::string programName(const char* argv0)
{
    const std::string_view called = argv0 ? argv0 : "";
    const std::string_view name = called.substr(called.find_last_of('/') + 1);
    return name.empty() ? std::string("aurelix") : std::string(name);
}

} // namespace cli
