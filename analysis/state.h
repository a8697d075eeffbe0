#pragma once
// The analyser state: one set of module-level variables shared by the analysis, the renderer, the
// markers and the start-up code. Sized statically for the largest transform (2048 points, 11
// stages); everything is zero when the program loads.

#include "checked.h"

#include <cstdint>

namespace sa {

struct Complex {
    double re;
    double im;
};

// A twiddle table entry: the sine first, then the cosine.
struct SinCos {
    double sn;
    double cs;
};

// One ButterflyPlan entry's three integers, by position.
enum PlanField : int { Partner = 0, SubtractFlag = 1, Twiddle = 2 };

constexpr int MaxElements = 2048; // elements 0 … 2047
constexpr int MaxStages = 11;     // stages 1 … 11

using PlanEntry = CheckedArray<std::int32_t, 0, 2>;
using PlanStages = CheckedArray<PlanEntry, 1, MaxStages>;
using ComplexArray = CheckedArray<Complex, 0, MaxElements - 1>;

// FFT plan tables, written once by FFTinit.
extern CheckedArray<SinCos, 0, MaxElements - 1> TwiddleTable;
extern CheckedArray<std::int32_t, 0, MaxElements - 1> ReversalTable;
extern CheckedArray<PlanStages, 0, MaxElements - 1> ButterflyPlan;
extern std::int32_t LastIndex; // N - 1

// Working arrays of the transform, rewritten for every block.
extern ComplexArray SpectrumA;
extern ComplexArray SpectrumB;
extern std::int32_t Stage;

// Settings and display state.
extern std::int32_t FFTorder;
extern std::int32_t RasterRow;   // image row of the current spectrogram line
extern bool ClearRequest;        // blank the image before the next line
extern std::int32_t MarkerLeft;  // image column of the green marker, 0 = none
extern std::int32_t MarkerRight; // image column of the red marker, 0 = none

// Timing of the pipeline during start-up calibration.
extern bool Calibrating;
extern std::int64_t StartCount;       // counter reading at Startzeit
extern std::int64_t CounterFrequency; // counts per second
extern std::int64_t StopCount;        // counter reading at Stopzeit
extern std::int32_t LastRunTime;      // milliseconds

} // namespace sa
