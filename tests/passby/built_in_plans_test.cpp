// SPDX-License-Identifier: GPL-3.0-or-later
// The program's built-in plans (passby/fftw.h), made at the build: this FFTW takes each, and a
// transform planned with it gives what one planned without it gives, to the bit.
#include "passby/fftw.h"
#include "passby/passby.h"

#include <fftw3.h>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// The transform of `size` points, planned with FFTW_ESTIMATE from the wisdom there is, of fixed
// random values.
std::vector<double> transformed(int size, passby::Direction direction)
{
    const int complexValues = size / 2 + 1;
    const auto real = passby::fftwArray<double>(size);
    const auto complex = passby::fftwArray<fftw_complex>(complexValues);
    const fftw_plan plan = direction == passby::Direction::Forward
                               ? fftw_plan_dft_r2c_1d(size, real.get(), complex.get(), FFTW_ESTIMATE)
                               : fftw_plan_dft_c2r_1d(size, complex.get(), real.get(), FFTW_ESTIMATE);
    std::mt19937 random(static_cast<unsigned>(size));
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (int i = 0; i < size; ++i)
        real[i] = value(random);
    for (int i = 0; i < complexValues; ++i) {
        complex[i][0] = value(random);
        complex[i][1] = value(random);
    }
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<double> out;
    if (direction == passby::Direction::Forward)
        for (int i = 0; i < complexValues; ++i)
            out.insert(out.end(), {complex[i][0], complex[i][1]});
    else
        out.assign(real.get(), real.get() + size);
    return out;
}

TEST(BuiltInPlans, AreTakenAndGiveTheTransformsOfPlansMadeHere)
{
    ASSERT_TRUE(passby::builtInPlans) << "the test is linked with the built-in plans";
    ASSERT_FALSE(passby::builtInPlans().empty());
    const std::lock_guard planning(passby::fftwLock());
    for (const passby::BuiltInPlan& p : passby::builtInPlans()) {
        SCOPED_TRACE(std::to_string(p.size) + (p.direction == passby::Direction::Forward ? " forward" : " backward"));
        fftw_forget_wisdom();
        const std::vector<double> planned = transformed(p.size, p.direction);
        fftw_forget_wisdom();
        ASSERT_EQ(fftw_import_wisdom_from_string(p.wisdom), 1);
        const std::vector<double> built = transformed(p.size, p.direction);
        ASSERT_EQ(built.size(), planned.size());
        EXPECT_EQ(std::memcmp(built.data(), planned.data(), built.size() * sizeof(double)), 0);
    }
    fftw_forget_wisdom();
}

// A built-in plan taken, FFTW plans its size from its wisdom alone, without a search; a size
// without one is not taken.
TEST(BuiltInPlans, AreEnoughForFftwToPlanWithout)
{
    const std::lock_guard planning(passby::fftwLock());
    const passby::BuiltInPlan& p = passby::builtInPlans().back();
    fftw_forget_wisdom();
    ASSERT_TRUE(passby::takeBuiltInPlan(p.size, p.direction));
    const auto real = passby::fftwArray<double>(p.size);
    const auto complex = passby::fftwArray<fftw_complex>(p.size / 2 + 1);
    constexpr unsigned Flags = FFTW_ESTIMATE | FFTW_WISDOM_ONLY;
    const fftw_plan plan = p.direction == passby::Direction::Forward
                               ? fftw_plan_dft_r2c_1d(p.size, real.get(), complex.get(), Flags)
                               : fftw_plan_dft_c2r_1d(p.size, complex.get(), real.get(), Flags);
    ASSERT_NE(plan, nullptr);
    fftw_destroy_plan(plan);
    EXPECT_FALSE(passby::takeBuiltInPlan(37, passby::Direction::Forward));
    fftw_forget_wisdom();
}

} // namespace
