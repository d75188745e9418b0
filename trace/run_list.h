// The runs of the panel that trace files hold, as `trovik-trace list`
// shows them, and a run picked out of them for the commands that read one.
// Runs are numbered by their place among the files read (1 for the one that
// started first): the ring drops its oldest files as it writes, so the
// same run has a lower number once an older one is gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_reader.h"

struct TraceRunInfo {
  int number = 0;         // 1 for the first
  uint32_t pid = 0;       // the recording process
  int64_t wallClock = 0;  // its start, in seconds since 1970 (UTC)
  int64_t firstUs = 0;    // the first record read
  int64_t lastUs = 0;     // the end of the last record read
  uint64_t records = 0;   // read
  bool ended = false;     // its end record was read
  int64_t exitCode = 0;   // of the end record
  int64_t signal = 0;     // of the end record, 0 for none
  bool whole = true;      // from its start record, no file of it missing or damaged
  std::string cut;        // why it is not whole, the reader's first words for it
  bool Complete() const { return whole && ended; }
};

// Reads the runs of the files; failed counts the files that could not be
// read in full, each with a line in errors (what could be read is listed).
// With records false only the last file of each run is read: enough for
// how it ended and whether it is whole (its records, first and last times
// are then those of that file), at a fraction of the reading.
std::vector<TraceRunInfo> TraceListRuns(const std::vector<std::string>& files, int& failed,
                                        std::string& errors, bool records = true);

// The run the commands read when none is asked for: the latest complete
// one, or the latest of all when none is complete; 0 for no run.
int TraceDefaultRun(const std::vector<TraceRunInfo>& runs);

// A run asked for on the command line: "first", "latest" (the last one
// listed, complete or not) or its number from 1 to count. 0 when text is
// none of them.
int TraceRunAsked(const std::string& text, int count);

// One line of `list` for a run (without its end of line), and the heading
// above them.
std::string TraceRunHeading();
std::string TraceRunLine(const TraceRunInfo& run);

// A header's wall clock (seconds since 1970) as "YYYY-MM-DD HH:MM:SS" in
// UTC, or "?" where the system cannot convert it.
std::string TraceWallClockUtc(int64_t wallClock);

// Hands only the records (and the file, gap and cut-off notes) of run
// number `run` on to inner.
class TraceRunFilter : public TraceSink {
 public:
  TraceRunFilter(TraceSink& inner, int run) : inner_(inner), run_(run) {}
  void RunBegins(const TraceFileInfo& file) override {
    if (++runs_ == run_) inner_.RunBegins(file);
  }
  void FileBegins(const TraceFileInfo& file) override {
    if (runs_ == run_) inner_.FileBegins(file);
  }
  bool Event(const TraceEvent& event) override { return runs_ != run_ || inner_.Event(event); }
  void Gap(const std::string& what) override {
    if (runs_ == run_) inner_.Gap(what);
  }
  void CutOff(const TraceCutOff& cut) override {
    if (runs_ == run_) inner_.CutOff(cut);
  }

 private:
  TraceSink& inner_;
  int run_;
  int runs_ = 0;
};
