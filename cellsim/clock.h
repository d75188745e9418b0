// The library's clock: simulated milliseconds since the library was loaded.
// By default it follows the monotonic clock times the time scale; driven, it
// moves only when the host advances it.
#pragma once

#include <cstdint>

namespace cellsim {

struct SimClock {
  bool driven = false;
  double simMs = 0;
  int64_t hostLastNs = 0;
  double scale = 1.0;
  int64_t wholeMs = 0;  // floor(simMs), kept whenever simMs moves

  SimClock() : hostLastNs(HostNs()) {}

  static int64_t HostNs();
  // Brings the free-running clock up to the present; the simulated time now.
  int64_t Now() { return driven ? wholeMs : FreeRunningNow(); }
  // Switches between free-running and driven, keeping the simulated time.
  void SetDriven(bool on);
  // Driven only: host milliseconds turned into simulated time by the scale.
  void Advance(int32_t hostMs);
  // A new scale from now on; the time so far keeps the old one.
  void SetScale(double newScale);

 private:
  int64_t FreeRunningNow();
};

}  // namespace cellsim
