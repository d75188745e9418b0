// The study's runs, each in a process of its own (the window, the library
// binding and the library are process-wide): at most J at a time, each a
// forked child that makes RunStudy(plan) in a fresh folder and sends its
// RunResult back through a pipe. Ctrl+C, SIGTERM or SIGHUP end the runs
// under way and remove their folders.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "study/study_run.h"

// The most a run's afterRun sends back: well inside a pipe's buffer, which
// holds it until the run has ended and is reaped.
constexpr size_t kPoolExtraBytes = 16384;

// One run as its parent saw it end.
struct PoolRun {
  bool delivered = false;  // its RunResult came back whole
  int signal = 0;          // the signal that ended its process, 0: it exited
  int exitStatus = 0;      // its exit status, when it exited
  RunResult result;        // when delivered
  std::string extra;       // what afterRun sent, when delivered
};

struct PoolOptions {
  int jobs = 1;                     // runs at the same time (at least one)
  const char* folderTag = "study";  // run folders are $TMPDIR/trovik-TAG-XXXXXX
  // Non-empty: each run records its trace into this folder inside its run
  // folder (made by the run, removed with it).
  std::string traceSubfolder;
  // In the run's own process, after the run and before its folder goes:
  // bytes sent back with its result (at most kPoolExtraBytes), so that work
  // on a run's files is done in parallel as the runs are.
  std::function<std::string(const RunPlan& plan, const RunResult& result)> afterRun;
  // The runs done out of all, once before the first run and after each.
  std::function<void(size_t done, size_t total)> progress;
  // A run that ended, while its folder is still there; a text is the run's
  // failure. Once a run has failed or a stop signal came, no run starts and
  // no run is looked at any more: the runs under way are waited for.
  std::function<std::string(size_t index, const RunPlan& plan, const PoolRun& run)> collect;
};

struct PoolOutcome {
  size_t done = 0;      // runs that ended
  int stopSignal = 0;   // the signal that stopped the runs, 0: none did
  std::string failure;  // the first failure (a run's, or the pool's own)
};

// Runs the plans, plans[i].folder (and traceFolder, with traceSubfolder)
// set to the run's folder for its length; results reach collect in the
// order the runs end, each with its plan's index.
PoolOutcome RunPool(std::vector<RunPlan>& plans, const PoolOptions& options);

// Ends the process on the signal that stopped the pool, as the shell
// expects of an interrupted command: the default action restored, the
// signal raised; 128 + signal should it not end the process.
int EndOnStopSignal(int signal);
