// SPDX-License-Identifier: GPL-3.0-or-later
#include "passby.h"

#include "concurrency/two_halves.h"
#include "fftw.h"

namespace passby {

Context::Context() : planner_(std::make_unique<Planner>()), helper_(std::make_unique<concurrency::Helper>()) {}

// The worker first: its thread is joined before the plans its last half may have run go.
Context::~Context()
{
    helper_.reset();
}

Context& sharedContext()
{
    static Context shared;
    return shared;
}

} // namespace passby
