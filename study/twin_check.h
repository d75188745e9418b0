// Runs of the fitted cell (the twin), each the study's own run (RunStudy)
// with the flight recorder on, read back as the observed trace is read
// (twin_fit.h); and the comparison of observed and twin figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "study/twin_fit.h"

struct TwinPlan {
  std::string config;  // the cell's configuration (the study's run configuration is made from it)
  std::string script;
  int64_t durationMs = 0;
  uint64_t seed = 1;
};

// Runs the plans, jobs at a time, each in a process of its own, and gives
// each run's figures read from its trace. False with why when a run could
// not be made or broke conservation.
bool RunTwins(const std::vector<TwinPlan>& plans, int jobs, std::vector<TraceFigures>& figures,
              std::string& why);

// One figure of the comparison.
struct CheckRow {
  std::string name;  // "parts/h", "macros/h leva_palet1", ...
  double observed = 0;
  double twinMean = 0;
  double low = 0, high = 0;  // the twin's 95 % interval for one shift
  bool within = false;
};

// The figures of the comparison, observed against the twin runs: parts an
// hour, macros an hour by name, waits for a pallet, the buffer-full share,
// outages. The interval is the prediction interval of one run from the
// twin's runs (Student's t over them).
std::vector<CheckRow> CompareFigures(const TraceFigures& observed,
                                     const std::vector<TraceFigures>& twins);

// The comparison as text: a table and a verdict line per figure, then
// "observed within the twin's 95 % interval" when every figure holds.
std::string CheckText(const std::vector<CheckRow>& rows, size_t twinRuns, double hours);

// The comparison drawn: one row per figure, the twin's interval as a bar
// and the observed value as a mark, each on the figure's own scale.
std::string CheckSvg(const std::vector<CheckRow>& rows, const std::string& title);
