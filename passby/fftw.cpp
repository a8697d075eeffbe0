// SPDX-License-Identifier: GPL-3.0-or-later
#include "fftw.h"

#include "analysis/room.h"

#include <cstddef>

namespace passby {

namespace {

// Bytes FFTW takes while it plans (and first runs) a real transform of `size` points: its tables
// made on the first plan, the twiddles and buffers of this one (measured under address-space
// limits: 0.3 to 0.9 MB on the first plan up to 65536 points, 9 to 17 bytes a point beyond, up
// to 2M points), with room to spare.
std::size_t planningRoom(int size)
{
    constexpr std::size_t Tables = 2 << 20; // bytes
    constexpr std::size_t PerPoint = 32;    // bytes
    return Tables + PerPoint * static_cast<std::size_t>(size > 0 ? size : 1);
}

} // namespace

bool takeBuiltInPlan(int size, Direction direction)
{
    if (!builtInPlans)
        return false;
    for (const BuiltInPlan& plan : builtInPlans())
        if (plan.size == size && plan.direction == direction)
            return fftw_import_wisdom_from_string(plan.wisdom) == 1;
    return false;
}

RunRoom::RunRoom(int size)
{
    // A run's buffers: at most 16 bytes a point, with as much again to spare and a page for each
    // of its allocations; twice, for the run beside.
    constexpr std::size_t PerPoint = 32, Pages = 64 << 10; // bytes
    if (sa::memoryLimited())
        bytes_ = 2 * (Pages + PerPoint * static_cast<std::size_t>(size > 0 ? size : 1));
}

std::mutex& fftwLock()
{
    static std::mutex lock;
    return lock;
}

Planner::~Planner()
{
    const std::lock_guard planning(fftwLock());
    for (auto& [key, plan] : plans_)
        fftw_destroy_plan(plan);
}

fftw_plan Planner::real(int size, Direction direction)
{
    if (const fftw_plan made = find(size, direction))
        return made;
    const std::lock_guard planning(fftwLock());
    // Made meanwhile by another thread?
    if (const fftw_plan made = find(size, direction))
        return made;
    const auto real = fftwArray<double>(size);
    const auto complex = fftwArray<fftw_complex>(size / 2 + 1);
    sa::ensureRoom(planningRoom(size)); // FFTW's planner aborts where its own allocation fails
    takeBuiltInPlan(size, direction); // refused or none: the plan is made as without it
    const fftw_plan plan = direction == Direction::Forward
                               ? fftw_plan_dft_r2c_1d(size, real.get(), complex.get(), FFTW_ESTIMATE)
                               : fftw_plan_dft_c2r_1d(size, complex.get(), real.get(), FFTW_ESTIMATE);
    if (!plan)
        throw std::bad_alloc();
    try {
        const std::lock_guard lookup(lookup_);
        plans_.emplace(std::pair{size, direction}, plan);
    } catch (...) {
        fftw_destroy_plan(plan);
        throw;
    }
    return plan;
}

std::vector<std::pair<int, Direction>> Planner::made()
{
    const std::lock_guard lookup(lookup_);
    std::vector<std::pair<int, Direction>> keys;
    for (const auto& [key, plan] : plans_)
        keys.push_back(key);
    return keys;
}

fftw_plan Planner::find(int size, Direction direction)
{
    const std::lock_guard lookup(lookup_);
    const auto it = plans_.find({size, direction});
    return it == plans_.end() ? nullptr : it->second;
}

} // namespace passby
