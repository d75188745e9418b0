// trovik-study calibrate: a configuration of the simulated cell fitted to
// the panel's traces of a shift (twin_fit.h), its fit report, and with
// --check the fitted cell's runs compared with the traces (twin_check.h).
#pragma once

#include <string>
#include <vector>

#include "study/study_config.h"  // kCalibratedFromPrefix
#include "study/twin_fit.h"

// One key's new value(s) in a configuration text: every line of the key in
// its section is replaced by one line per value (the first keeps its
// comment); no values removes the key's lines; a key not there is added at
// the end of its section, a section not there at the end.
struct ConfigEdit {
  std::string section;
  std::string key;
  std::vector<std::string> values;
};
std::string EditConfig(const std::string& base, const std::vector<ConfigEdit>& edits);

// The values fitted from an observation, as edits of the base and the fit
// report's lines (each value with its sample size and spread, and what the
// trace could not show).
struct Fit {
  std::vector<ConfigEdit> edits;
  std::vector<std::string> report;
  // The fitted values the twin's runs refine (arrival and replacement are
  // seen only at the sweeps): ms, and whether the trace showed them.
  bool arrivalSeen = false;
  double arrivalMs = 0, jitterMs = 0;
  bool replaceSeen = false;
  double replaceMs = 0;
  size_t replaceLine = 0;  // where the report's line of replace_ms goes
};

struct FitOptions {
  bool schedule = false;  // the outages as seen (ei_down lines), not their rate
};

// The fit of every value but the refinement of arrival and replacement.
Fit FitObservation(const TraceObservation& obs, const std::string& base, const FitOptions& o);

// The configuration written: the base with the fit's edits and the
// arrival and replacement values, headed by the calibrated-from line.
std::string CalibratedConfig(const std::string& base, const Fit& fit,
                             const std::vector<std::string>& traces);

// The command: argv[0] is "calibrate"; the shipped configuration and
// script are in dataDir.
int CalibrateMain(int argc, char** argv, const std::string& dataDir);
