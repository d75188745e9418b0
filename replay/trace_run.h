// One recorded run of the panel, read for a replay: its records in order
// (the folded runs unfolded), each with its place in the run, and the
// checks that make a trace replayable (readable, not started mid-run,
// ended).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_reader.h"

struct ReplayRun {
  std::vector<TraceEvent> events;  // from the start record on
  // When only some kinds of records are kept: each one's place in the run
  // (0 for the start record).
  std::vector<uint32_t> numbers;
  int64_t startUs = 0;  // the start record's time
  bool ended = false;   // the run has its end record
};

// The paths of a path list (':' on Linux, ';' on Windows), each folder
// standing for its *.trace files in name order.
std::vector<std::string> ReplaySplitPaths(const std::string& list);
// A folder's *.trace files in name order; any other path as it is.
void ReplayAddPath(const std::string& path, std::vector<std::string>& files);

// Reads run number `run` (1 for the first) of the files. False with error
// (the reader's message) when a file is damaged, a file of the run is
// missing, the run does not begin with its start record (the ring removed
// its start) or there is no such run. A run without its end record is read
// (ended false).
// With keep, only the records of the kinds it accepts are kept (numbers
// says where they stood).
bool ReplayLoadRun(const std::vector<std::string>& files, int run, ReplayRun& out,
                   std::string& error, bool (*keep)(uint8_t kind) = nullptr);

// How many runs the files hold (0 when they cannot be read).
int ReplayCountRuns(const std::vector<std::string>& files);

// "record N (offset O, T s into the run)" for event index i; past the end,
// the place after the last record (the last one kept).
std::string ReplayWhere(const ReplayRun& run, size_t i);
// A record as its JSON Lines export line, without the line's end.
std::string ReplayEventText(const TraceEvent& e);
