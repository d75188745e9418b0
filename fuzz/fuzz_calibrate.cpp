// Fuzz target: the calibration's reading of a trace and its fit.
//
// Checks beyond "no crash": the figures are counts and times that cannot be
// negative; every report line is one line; the configuration written from
// whatever the trace held is one the cell's own reader takes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cellsim/config.h"
#include "study/calibrate.h"
#include "study/twin_fit.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_calibrate: %s\n%s\n", what, detail.c_str());
  std::abort();
}

const std::string& Base() {
  static const std::string text = [] {
    std::ifstream in(TROVIK_FUZZ_CONFIG, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TraceObservation obs;
  ObserveTraceBytes(data, size, obs);
  const TraceFigures& f = obs.figures;
  if (f.spanUs < 0 || f.parts < 0 || f.semVaga < 0 || f.waitUs < 0 || f.bufferFullUs < 0 ||
      f.outages < 0 || f.arrivalN < 0 || f.replaceN < 0) {
    Fail("a negative figure", std::to_string(f.spanUs));
  }
  for (const auto& [name, spans] : obs.spans) {
    for (const MacroSpan& s : spans) {
      if (s.upperMs < s.lowerMs) Fail("a macro stopped before its last running poll", name);
    }
  }
  for (bool schedule : {false, true}) {
    Fit fit = FitObservation(obs, Base(), {schedule});
    // As the twin's runs would leave them: the observed values themselves.
    const std::string config = CalibratedConfig(Base(), fit, {"input"});
    for (const std::string& line : fit.report) {
      if (line.find('\n') != std::string::npos) Fail("a report line of more than one line", line);
    }
    cellsim::Config parsed;
    cellsim::ParseError error;
    if (!cellsim::ParseConfig(config, parsed, error)) {
      Fail("a configuration the cell refuses", error.message + "\n" + config);
    }
  }
  return 0;
}
