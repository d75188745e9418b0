// One recorded run of the panel, read for a replay: its records in order
// (the folded runs unfolded), each with its place in the run, and the
// checks that make a trace replayable (readable, not started mid-run,
// ended).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "trace/trace_reader.h"

// The records of a run (or of some kinds of them), kept compactly: each
// distinct record (its kind and fields, not its times) once, and for each
// record kept its place in the run. A day of the sort cycle is millions of
// records, most of them repeated polls; the offset and time of the one
// record that a divergence names are read again from the files.
struct ReplayRecordPlace {
  uint32_t body = 0;    // in bodies
  uint32_t number = 0;  // its place in the run, 0 for the start record
};
struct ReplayRun {
  std::vector<std::string> files;          // the run's trace files
  int run = 1;                             // its number in them
  std::deque<TraceEvent> bodies;           // distinct records, their times 0; not moved as it grows
  std::vector<ReplayRecordPlace> records;  // the records kept, in order, from the start record on
  int64_t startUs = 0;                     // the start record's time
  int64_t endUs = 0;                       // the end of the last record kept
  uint32_t count = 0;                      // the run's records, kept or not
  bool ended = false;                      // the run has its end record
  uint32_t pid = 0;                        // the recording process
  uint16_t version = 0;                    // the format version of its first file
  const TraceEvent& Body(size_t i) const { return bodies[records[i].body]; }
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
// With keep, only the records of the kinds it accepts are kept.
bool ReplayLoadRun(const std::vector<std::string>& files, int run, ReplayRun& out,
                   std::string& error, bool (*keep)(uint8_t kind) = nullptr);
// The records numbered from to to - 1 (0 for the start record) of run
// number `run`, as they were read, in order (fewer past the run's end).
std::vector<TraceEvent> ReplayReadRecords(const std::vector<std::string>& files, int run,
                                          uint32_t from, uint32_t to);

// How many runs the files hold; -1 with error (the reader's message) when a
// file is damaged or cannot be read.
int ReplayCountRuns(const std::vector<std::string>& files, std::string& error);

// "record N, export line L (offset O, T s into the run)" for the record
// kept at index i (read again from the run's files), L its line in
// `trovik-trace export` of the same files; past the end, the place after
// the run's last record ("after record N, export line L (T s into the
// run)", L the last record's line).
std::string ReplayWhere(const ReplayRun& run, size_t i);
// A record as its JSON Lines export line, without the line's end.
// Its t_us is from runStartUs, the time of its run's first record.
std::string ReplayEventText(const TraceEvent& e, int64_t runStartUs);
