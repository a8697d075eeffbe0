// SPDX-License-Identifier: GPL-3.0-or-later
#include "fftw.h"

#include <map>
#include <utility>

namespace passby {

std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

namespace {

class Plans {
public:
    ~Plans()
    {
        for (auto& [key, plan] : plans_)
            fftw_destroy_plan(plan);
    }

    fftw_plan of(int size, Direction direction)
    {
        fftw_plan& plan = plans_[{size, direction}];
        if (!plan) {
            const auto real = fftwArray<double>(size);
            const auto complex = fftwArray<fftw_complex>(size / 2 + 1);
            plan = direction == Direction::Forward
                       ? fftw_plan_dft_r2c_1d(size, real.get(), complex.get(), FFTW_ESTIMATE)
                       : fftw_plan_dft_c2r_1d(size, complex.get(), real.get(), FFTW_ESTIMATE);
            if (!plan) {
                plans_.erase({size, direction});
                throw std::bad_alloc();
            }
        }
        return plan;
    }

private:
    std::map<std::pair<int, Direction>, fftw_plan> plans_;
};

} // namespace

fftw_plan realPlan(int size, Direction direction)
{
    const std::lock_guard lock(plannerLock());
    static Plans kept;
    return kept.of(size, direction);
}

} // namespace passby
