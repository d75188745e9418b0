/*
 * Keeps simulated time as fractional milliseconds scaled from the steady clock. Free-running reads
 * fold host time since the last read into simMs. Driven, only Advance moves it.
 */
#include "cellsim/clock.h"

#include <chrono>
#include <cmath>

namespace cellsim {

int64_t SimClock::HostNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t SimClock::FreeRunningNow() {
  int64_t host = HostNs();
  simMs += static_cast<double>(host - hostLastNs) / 1e6 * scale;
  hostLastNs = host;
  wholeMs = static_cast<int64_t>(std::floor(simMs));
  return wholeMs;
}

void SimClock::SetDriven(bool on) {
  Now();
  driven = on;
  // Resets the host reference so that host time spent driven is never added after free-running
  // resumes.
  hostLastNs = HostNs();
}

void SimClock::Advance(int32_t hostMs) {
  simMs += hostMs * scale;
  wholeMs = static_cast<int64_t>(std::floor(simMs));
}

void SimClock::SetScale(double newScale) {
  Now();
  scale = newScale;
}

}  // namespace cellsim
