// One study run: the panel's window and its cell control against the bound
// simulated cell, headless and in virtual time (headless/), for a simulated
// duration.
// The window, the library binding and the library are process-wide, so a
// process does one run (the tool forks a process per run).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cellsim/cellsim_api.h"
#include "headless/headless_run.h"  // ConservationProblem

// What a run measured, as plain data that crosses a pipe.
struct RunResult {
  int32_t completed = 0;  // 1: the duration was reached and the cycle ended as planned
  int64_t durationMs = 0;
  int64_t endedAtMs = 0;  // simulated time when the cycle ended

  // Figures at the duration.
  int32_t partsDelivered = 0;
  int32_t partsSorted = 0;  // placed on a pallet (shipped or still on it)
  int32_t palletsReplaced = 0;
  int64_t macroMs = 0;       // some macro running
  int64_t bufferFullMs = 0;  // buffer at its capacity
  int32_t semVagaCount = 0;  // sem_vaga started: the part had nowhere to go
  int64_t semVagaMs = 0;     // waiting for a pallet, from sem_vaga to vaga_palet
  int32_t macrosStarted = 0;
  int32_t eiOutages = 0;  // times the Ei stopped responding
  int64_t eiDownMs = 0;   // time it did not respond

  // Faults the run did not plan.
  int32_t unplannedEiOutages = 0;  // outages when the configuration schedules none
  int32_t syntaxErrors = 0;        // macros stopped by a syntax error
  int32_t cellFaults = 0;          // cell faults the library reported
  int32_t otherBoxes = 0;          // any other box (library errors, timeouts)
  char faultText[256] = {};        // the first unplanned box or fault, in words

  // Conservation, checked at every macro start, at the duration and at the end.
  int32_t conserved = 1;
  int64_t conservationChecks = 0;
  char conservationText[256] = {};

  // Set when the run could not be made at all (configuration refused, no
  // library): the study's input is wrong, not the cell.
  char setupError[512] = {};

  bool Faulted() const { return unplannedEiOutages + syntaxErrors + cellFaults + otherBoxes > 0; }
};

struct RunPlan {
  std::string configText;  // the run's configuration (RunConfiguration)
  std::string scriptText;  // the script, written beside it
  int64_t durationMs = 0;
  int32_t bufferCapacity = 0;  // for the buffer-full time
  // The run's folder, made and removed by the caller; empty: RunStudy makes
  // and removes its own.
  std::string folder;
  // Where the panel's flight recorder writes the run's trace, on the run's
  // virtual clock (an existing folder, which the run does not remove);
  // empty: the run is not recorded.
  std::string traceFolder;
};

// Makes a run's trace folder (and those above it). Empty when done, else
// why not: it cannot be made, or it already holds files (a trace of another
// study would mix with the run's).
std::string MakeTraceFolder(const std::string& folder);

// Makes the run in a private temporary folder, which becomes the current
// directory for its length (the library reads its configuration and script
// there first).
RunResult RunStudy(const RunPlan& plan);

// Figures from the event log of a run, up to durationMs.
struct LogFigures {
  int64_t macroMs = 0;
  int64_t bufferFullMs = 0;
  int32_t semVagaCount = 0;
  int64_t semVagaMs = 0;
  int32_t eiOutages = 0;
  int64_t eiDownMs = 0;
  int32_t syntaxErrors = 0;
  int32_t cellFaults = 0;
  std::string firstSyntaxError;  // "syntax error in MACRO, line N"
};
LogFigures ReadEventLog(std::string_view text, int64_t durationMs, int32_t bufferCapacity);
