#pragma once

// Reports a benchmark's figure against its reference measured in the same run. A ratio measured
// in a build without optimisation says nothing about the code, so such a build reports no ratio
// and says why instead.

#include <benchmark/benchmark.h>

#include <chrono>

namespace corvqxia::bench {

#if defined(__OPTIMIZE__)
inline constexpr bool kOptimisedBuild = true;
#else
inline constexpr bool kOptimisedBuild = false;
#endif

// A measured time in microseconds, the unit of the benchmarks' counters.
inline double Microseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

// Sets the "ratio" counter to `ratio` in an optimised build; otherwise labels the benchmark
// "not an optimised build: no ratio".
inline void ReportRatio(benchmark::State& state, double ratio) {
  if (kOptimisedBuild) {
    state.counters["ratio"] = ratio;
  } else {
    state.SetLabel("not an optimised build: no ratio");
  }
}

}  // namespace corvqxia::bench
