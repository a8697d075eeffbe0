// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the source of the program's built-in plans (passby/fftw.h): every transform the analyses
// plan for a file at a common rate, each planned alone from no wisdom, as FFTW's wisdom of that
// plan. Run at the build, on the machine that builds the program.
// Usage: aurelix_built_in_plans_tool OUTPUT.cpp
#include "blocks.h"

#include "analysis/air.h"
#include "passby/fftw.h"
#include "passby/passby.h"

#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: aurelix_built_in_plans_tool OUTPUT.cpp\n");
        return 2;
    }
    // The rates of common recorders and formats, the rate a file below 4 kHz is analysed at again,
    // and the capture's (a file above 96 kHz is resampled to it); every whole degree of the air
    // (the broadband scaling's transform depends on the speed of sound).
    const double rates[] = {4000, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
    const passby::Context all;
    for (const double rate : rates)
        for (int celsius = static_cast<int>(std::ceil(sa::MinAirTemperature)); celsius <= sa::MaxAirTemperature; ++celsius) {
            passby::Options o;
            o.sampleRate = rate;
            o.temperature = celsius;
            o.context = &all;
            passby::prepare(o, filemeasure::blockSamplesAt(rate));
        }
    std::string source = "// Generated at the build by aurelix_built_in_plans_tool: FFTW's wisdom of each plan the analyses\n"
                         "// make for a file at a common rate (passby/fftw.h).\n"
                         "#include \"passby/fftw.h\"\n\n"
                         "namespace passby {\n\nnamespace {\n\nconst BuiltInPlan Plans[] = {\n";
    for (const auto& [size, direction] : all.planner().made()) {
        {
            const std::lock_guard planning(passby::fftwLock());
            fftw_forget_wisdom();
        }
        passby::Planner alone;
        alone.real(size, direction);
        const std::string wisdom = passby::plansMade();
        source += "    {" + std::to_string(size) + ", Direction::" + (direction == passby::Direction::Forward ? "Forward" : "Backward")
                  + ", R\"wisdom(" + wisdom + ")wisdom\"},\n";
    }
    source += "};\n\n} // namespace\n\nstd::span<const BuiltInPlan> builtInPlans()\n{\n    return Plans;\n}\n\n} // namespace passby\n";
    std::ofstream out(argv[1], std::ios::binary);
    out << source;
    out.close();
    if (!out) {
        std::fprintf(stderr, "aurelix_built_in_plans_tool: %s cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}
