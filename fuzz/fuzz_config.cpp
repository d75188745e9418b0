// Fuzz target: the cell configuration parser and its writer.
//
// Checks beyond "no crash": a refused file names a problem and leaves the
// configuration it was parsed into untouched; an accepted one is written out
// as a file that parses back to the same configuration, field by field
// (numbers exactly, texts byte for byte), and writing that again gives the
// same file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cellsim/config.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_config: %s\n%s\n", what, detail.c_str());
  std::abort();
}

bool SameNumber(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// The name of the first field in which the two differ; nullptr when none.
const char* FirstDifference(const cellsim::Config& a, const cellsim::Config& b) {
  if (a.hasEi != b.hasEi) return "hasEi";
  if (a.lpt != b.lpt) return "lpt";
  if (a.irq != b.irq) return "irq";
  if (a.scanMs != b.scanMs) return "scanMs";
  if (a.eiTimeoutMs != b.eiTimeoutMs) return "eiTimeoutMs";
  if (a.hasRobot != b.hasRobot) return "hasRobot";
  if (a.robotName != b.robotName) return "robotName";
  if (a.servos.size() != b.servos.size()) return "servos";
  for (size_t i = 0; i < a.servos.size(); ++i) {
    const cellsim::ServoConfig& x = a.servos[i];
    const cellsim::ServoConfig& y = b.servos[i];
    if (x.name != y.name || x.minimum != y.minimum || x.maximum != y.maximum || x.home != y.home ||
        x.speed != y.speed) {
      return "servos[]";
    }
  }
  if (a.auxNames != b.auxNames) return "auxNames";
  if (a.actionMs != b.actionMs) return "actionMs";
  if (a.stepMs != b.stepMs) return "stepMs";
  if (a.gripperAux != b.gripperAux) return "gripperAux";
  for (int i = 0; i < CELLSIM_SWITCH_COUNT; ++i) {
    if (a.wiring[i] != b.wiring[i]) return "wiring";
  }
  if (a.bufferCapacity != b.bufferCapacity) return "bufferCapacity";
  for (int i = 0; i < 3; ++i) {
    if (a.palletCapacity[i] != b.palletCapacity[i]) return "palletCapacity";
    if (a.mix[i] != b.mix[i]) return "mix";
  }
  if (a.arrivalMs != b.arrivalMs) return "arrivalMs";
  if (a.arrivalJitterMs != b.arrivalJitterMs) return "arrivalJitterMs";
  if (a.replaceMs != b.replaceMs) return "replaceMs";
  if (a.parts != b.parts) return "parts";
  if (a.seeded != b.seeded) return "seeded";
  if (a.seed != b.seed) return "seed";
  if (a.count != b.count) return "count";
  if (!SameNumber(a.timeScale, b.timeScale)) return "timeScale";
  if (a.outages.size() != b.outages.size()) return "outages";
  for (size_t i = 0; i < a.outages.size(); ++i) {
    if (a.outages[i].startMs != b.outages[i].startMs ||
        a.outages[i].durationMs != b.outages[i].durationMs) {
      return "outages[]";
    }
  }
  if (a.outageRate != b.outageRate) return "outageRate";
  if (a.timings.size() != b.timings.size()) return "timings";
  for (size_t i = 0; i < a.timings.size(); ++i) {
    if (!(a.timings[i] == b.timings[i])) return "timings[]";
  }
  if (a.inject.set != b.inject.set || a.inject.entry != b.inject.entry ||
      a.inject.afterCalls != b.inject.afterCalls || a.inject.persistent != b.inject.persistent) {
    return "inject";
  }
  if (a.eiDropAfterCalls != b.eiDropAfterCalls) return "eiDropAfterCalls";
  if (a.eiDropMs != b.eiDropMs) return "eiDropMs";
  if (a.eventLog != b.eventLog) return "eventLog";
  if (a.viewPublish != b.viewPublish) return "viewPublish";
  if (a.viewName != b.viewName) return "viewName";
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A configuration that differs from the defaults, to see that a refused
  // parse leaves it alone.
  cellsim::Config out;
  out.robotName = "untouched";
  out.scanMs = 77;
  const std::string before = cellsim::FormatConfig(out);

  cellsim::ParseError err;
  if (!cellsim::ParseConfig(text, out, err)) {
    if (err.message.empty()) Fail("refused without a message", "");
    if (err.line < 0) Fail("refused with a negative line", err.message);
    if (cellsim::FormatConfig(out) != before)
      Fail("a refused parse changed the output", err.message);
    return 0;
  }

  const int32_t planned = cellsim::PlannedParts(out);
  if (planned < 0) Fail("negative part count", std::to_string(planned));

  const std::string written = cellsim::FormatConfig(out);
  cellsim::Config back;
  cellsim::ParseError backErr;
  if (!cellsim::ParseConfig(written, back, backErr)) {
    Fail("the writer's output does not parse",
         "line " + std::to_string(backErr.line) + ": " + backErr.message + "\n" + written);
  }
  if (const char* field = FirstDifference(out, back)) {
    Fail("the configuration read back differs", std::string("in ") + field + "\n" + written);
  }
  if (cellsim::FormatConfig(back) != written)
    Fail("the round trip changed the configuration", written);
  return 0;
}
