// Records the run the documentation's pictures are drawn from: the panel's
// code on the simulated cell in virtual time, in a folder that holds the
// cell's configuration and script (the shipped ones, as the picture script
// edits them), with the flight recorder on. The operator takes a few
// seconds before each press; the Ei drops out once while a macro runs and
// once in a sweep, both prompts answered Retry; the cycle sorts every part
// and ends at the cycle's Ei prompt answered Cancel.
// Usage: record_doc_run SCENARIO_FOLDER TRACE_FOLDER
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "recorder/recorder.h"
#include "recorder/trace_writer.h"
#include "tests/replay/seeded_run.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/main_form_access.h"

namespace {

E2eRun* current = nullptr;

// The records on the run's virtual clock, the one its sleeps move, so that
// the operator's time before a press shows.
int64_t VirtualClockUs() {
  return current != nullptr ? current->Desktop().nowMs * 1000 : 0;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "record_doc_run: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: record_doc_run SCENARIO_FOLDER TRACE_FOLDER\n");
    return 2;
  }
  // Absolute before the run moves into its scenario folder.
  std::error_code error;
  const std::filesystem::path traces = std::filesystem::absolute(argv[2], error);
  std::filesystem::create_directories(traces, error);
  if (error) return Fail(std::string(argv[2]) + ": " + error.message());
  E2eRun run(argv[1]);
  current = &run;
  TraceWriterSetClock(&VirtualClockUs);
  if (!RecorderOpen(traces.string(), 64 << 20))
    return Fail("cannot record into " + traces.string());
  std::string why;
  if (!run.Open(&why)) return Fail("the panel did not open: " + why);
  run.Advance(4000);  // the operator's time before the first press
  run.PressLoadConfiguration();
  if (MainFormAccess::LastStatus(run.Form()) != 0) return Fail("the configuration did not load");
  run.Advance(3000);
  // The Ei drops out for 2 s in the fourth macro and for 60 ms in the sweep
  // after the eighth, at its third switch.
  bool macroOutage = false, sweepOutage = false;
  int sweepSleeps = 0;
  run.onMacroStarted = [&](E2eRun& r, const CycleRecord&) {
    sweepSleeps = 0;
    if (!macroOutage && r.cycles.size() == 4) {
      macroOutage = true;
      r.Extras().dropEi(0, 2000);
    }
  };
  run.onSleep = [&](E2eRun& r, DWORD ms) {
    if (ms == 5 && r.Phase() == CyclePhase::Sweep && !sweepOutage && r.cycles.size() == 8 &&
        ++sweepSleeps == 12) {
      sweepOutage = true;
      r.Extras().dropEi(0, 60);
    }
  };
  run.endWhen = AllSorted;
  run.PressReadSwitch();
  if (run.gaveUp) return Fail("the cycle did not sort every part");
  run.Close();
  RecorderEnd(0, 0);
  std::printf("%s\n", traces.string().c_str());
  return 0;
}
