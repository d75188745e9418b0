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
// record kept its place in the run. A folded run of repeats stays folded:
// one place stands for its pattern's records kept, repeated count times, so
// that what a run takes grows with its file, not with its repeats. A day
// of the sort cycle is millions of records, most of them repeated polls;
// the offset and time of the one record that a divergence names are read
// again from the files.
struct ReplayRecordPlace {
  // In bodies; with kRepeat, the rest is in repeats.
  uint32_t body = 0;
  uint32_t number = 0;  // its place in the run, 0 for the start record; a repeat's first record's
  static constexpr uint32_t kRepeat = uint32_t{1} << 31;
  bool Repeat() const { return (body & kRepeat) != 0; }
};
// A run record's records kept: its pattern's (1 to kTraceMaxPeriod of its
// period), count times.
struct ReplayRepeat {
  uint32_t bodies[kTraceMaxPeriod] = {};  // the kept records of the pattern, in order
  uint8_t places[kTraceMaxPeriod] = {};   // each one's place in the pattern
  uint32_t kept = 0;
  uint32_t period = 0;  // records of the pattern, kept or not
  uint32_t count = 0;   // its repetitions
};
// A record among those kept, a repeat's counted out one by one.
struct ReplayCursor {
  size_t at = 0;       // in records
  uint32_t round = 0;  // of a repeat: the repetition
  uint32_t slot = 0;   // and the kept record in it
};
struct ReplayRun {
  std::vector<std::string> files;          // the run's trace files
  int run = 1;                             // its number in them
  std::deque<TraceEvent> bodies;           // distinct records, their times 0; not moved as it grows
  std::vector<ReplayRecordPlace> records;  // the records kept, in order, from the start record on
  std::vector<ReplayRepeat> repeats;       // the runs of repeats among them
  int64_t startUs = 0;                     // the start record's time
  int64_t endUs = 0;                       // the end of the last record kept
  uint32_t count = 0;                      // the run's records, kept or not
  bool ended = false;                      // the run has its end record
  uint32_t pid = 0;                        // the recording process
  uint16_t version = 0;                    // the format version of its first file
  // The record at records[i]; of a repeat, its pattern's first record kept.
  const TraceEvent& Body(size_t i) const {
    const ReplayRecordPlace& p = records[i];
    return bodies[p.Repeat() ? repeats[p.body & ~ReplayRecordPlace::kRepeat].bodies[0] : p.body];
  }
  // Walking the records kept one by one: past the last one, the record at
  // the cursor, its number in the run, the next one.
  bool End(const ReplayCursor& c) const { return c.at >= records.size(); }
  const TraceEvent& Body(const ReplayCursor& c) const;
  uint32_t Number(const ReplayCursor& c) const;
  void Next(ReplayCursor& c) const;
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
// kept at the cursor (read again from the run's files), L its line in
// `trovik-trace export` of the same files; past the end, the place after
// the run's last record ("after record N, export line L (T s into the
// run)", L the last record's line).
std::string ReplayWhere(const ReplayRun& run, const ReplayCursor& at);
// A record as its JSON Lines export line, without the line's end.
// Its t_us is from runStartUs, the time of its run's first record.
std::string ReplayEventText(const TraceEvent& e, int64_t runStartUs);
