/*
 * Builds and records the replay tests' seeded run. WriteShortScenario copies the scenario's
 * configuration with its part count cut from 300 to 12. RecordSeededRun then opens the recorder
 * and the panel, loads that configuration, and runs the sort cycle until AllSorted holds. Each
 * step returns an empty string on success, or else a message naming the first step that failed, so
 * callers compare the result with empty.
 */
#include "tests/replay/seeded_run.h"

#include <fstream>
#include <sstream>

#include "recorder/recorder.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/main_form_access.h"

bool AllSorted(const CellSnapshot& s) {
  return s.partsDelivered == s.partsPlanned && s.conveyorPart == 0 && s.gripperPart == 0 &&
         s.bufferCount == 0;
}

std::string WriteShortScenario(const std::string& scenarioSource, const std::string& scenario) {
  std::ifstream in(scenarioSource + "/config_6an.klc", std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  std::string config = read.str();
  const std::string count = "count = 300";
  const size_t c = config.find(count);
  // Only the first "count = 300" is replaced. A source that could not be opened reads as empty and
  // also ends here, so the run is never started at full length.
  if (c == std::string::npos) return scenarioSource + "/config_6an.klc has no \"" + count + "\"";
  config.replace(c, count.size(), "count = 12");
  std::ofstream out(scenario + "/config_6an.klc", std::ios::binary | std::ios::trunc);
  out << config;
  if (!out.flush()) return "cannot write " + scenario + "/config_6an.klc";
  return {};
}

std::string RecordSeededRun(const std::string& scenarioSource, const std::string& scenario,
                            const std::string& traces, uint64_t maxBytes) {
  const std::string written = WriteShortScenario(scenarioSource, scenario);
  if (!written.empty()) return written;
  E2eRun run(scenario);
  if (!RecorderOpen(traces, maxBytes)) return "cannot record into " + traces;
  std::string why;
  if (!run.Open(&why)) return "the panel did not open: " + why;
  run.PressLoadConfiguration();
  if (MainFormAccess::LastStatus(run.Form()) != 0) return "the configuration did not load";
  run.endWhen = AllSorted;
  run.PressReadSwitch();
  if (run.gaveUp) return "the cycle did not sort the 12 parts";
  run.Close();
  RecorderEnd(0, 0);
  return {};
}
