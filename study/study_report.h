// The study's figures: runs grouped by combination, the mean and 95 %
// interval of throughput over the seeds, and the table, CSV, JSON and SVG
// made from them. Everything here is a function of the runs' results alone,
// so the same runs always give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "study/study_config.h"
#include "study/study_run.h"

struct Combination {
  std::vector<Setting> settings;  // one per varied key, in --vary order
};

struct RunRecord {
  size_t combination = 0;
  uint64_t seed = 0;
  RunResult result;
};

struct Study {
  std::vector<std::string> keys;  // varied keys, in --vary order
  std::vector<Combination> combinations;
  std::vector<RunRecord> runs;  // in combination order, then seed order
  double hours = 0;
  // The base configuration as the study names it (the --config path as
  // given), and the traces it was calibrated from (CalibratedFrom).
  std::string baseConfig;
  std::vector<std::string> calibratedFrom;
};

// The name of the base configuration in the outputs: the path as given, or
// the shipped file's name when none was.
std::string BaseConfigName(const std::string& given);

// The two-sided 95 % quantile of Student's t with df degrees of freedom.
double TQuantile95(int df);

// The figures of the table besides throughput, each a mean over the clean
// runs of a value per run: the list of them is in study_report.cpp.
size_t FigureCount();

struct Summary {
  int clean = 0;    // runs without a fault: the figures are over these
  int faulted = 0;  // runs with an unplanned fault, listed on their own
  double partsPerHour = 0;
  double halfWidth = -1;      // of the 95 % interval; -1 with fewer than two runs
  std::vector<double> means;  // one per figure, in the list's order
};
Summary Summarise(const Study& study, size_t combination);

double PartsPerHour(const RunResult& r);

std::string TableText(const Study& study);
std::string CsvText(const Study& study);
std::string JsonText(const Study& study);
std::string SvgText(const Study& study);

// The width that the picture's layout gives a text of fontSize pixels: an
// estimate from its length, a little wider than the font's letters.
double SvgTextWidth(const std::string& text, double fontSize);

// "buffer=2 pallet_capacity=8 seed=2024"
std::string RunName(const Study& study, const RunRecord& run);
// The run's trace folder under dir: "DIR/buffer=2,pallet_capacity=8/seed-2024",
// "DIR/base/seed-2024" when no key is varied.
std::string RunTraceFolder(const std::string& dir, const Study& study, const RunRecord& run);
