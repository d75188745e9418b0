// What a shift looked like from the panel, read from its flight-recorder
// traces: the macros it ran and how long each took to its completion poll,
// the switch words of its sweeps, its Ei outages. From it the fit of a
// simulated cell that behaves the same (calibrate.cpp) and the figures that
// the check compares with the fitted cell's runs (twin_check.cpp).
//
// Everything is read through the panel's own names: the macros of
// cell/cell_state.h, the switch roles of cell/sort_decision.h, the panel's
// story of its trace (trace/panel_story.h). Nothing here needs the
// simulated cell: a trace of a real cell reads the same.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cell/cell_state.h"
#include "trace/trace_reader.h"

// The figures of one trace or one run of the fitted cell, as plain data
// that crosses a pipe.
struct TraceFigures {
  int64_t spanUs = 0;                // the sort cycle's time, summed over the runs
  int32_t runs = 0;                  // runs that reached the sort cycle
  int32_t parts = 0;                 // parts placed on a pallet
  int32_t macros[kMacroCount] = {};  // macros started, by MacroIndex
  int32_t semVaga = 0;               // a part had nowhere to go
  int64_t waitUs = 0;                // from sem_vaga to the vaga_palet that took the part
  int64_t bufferFullUs = 0;          // the buffer-full switch on
  int32_t outages = 0;               // Ei outages that ended
  int64_t outageUs = 0;

  // The statistics of the observed quantities the fit matches against
  // runs of its cell (the panel sees them only late, by a sweep).
  int32_t arrivalN = 0;        // intervals from a pick at the conveyor to the next part
  int32_t arrivalWaiting = 0;  // of them, the part was there at the first sweep
  double arrivalMeanMs = 0;
  double arrivalVarMs2 = 0;
  int32_t replaceN = 0;  // pallet-full signals that went away
  double replaceMeanMs = 0;
  double replaceVarMs2 = 0;
};

// One macro's run, in ms from its start: it had not stopped at lowerMs
// (the last completion poll that found it running; 0 without one) and had
// stopped at upperMs (the poll that found it stopped).
struct MacroSpan {
  double lowerMs = 0;
  double upperMs = 0;
};

// An Ei outage as the responding checks saw it, in ms from the run's
// configuration load: it began after startLoMs and by startHiMs, ended
// after endLoMs and by endHiMs.
struct SeenOutage {
  double startLoMs = 0, startHiMs = 0;
  double endLoMs = 0, endHiMs = 0;
  bool fromLoad = false;  // the run's configuration load was seen: the times count from it
};

struct TraceObservation {
  TraceFigures figures;
  std::vector<double> arrivalGapsMs;
  std::vector<double> replaceMs;
  std::map<std::string, std::vector<MacroSpan>> spans;  // by macro name, as recorded
  std::vector<int32_t> palletCounts[3];  // parts placed between two full signals of a pallet
  std::vector<int32_t> bufferAtFull;     // the buffer's count when its full signal came
  int64_t kinds[3] = {};                 // parts taken from the conveyor, by pallet
  std::vector<SeenOutage> outages;
  int32_t runsRead = 0;           // runs in the files
  int32_t runsWithoutStart = 0;   // runs whose first files were missing
  int32_t runsEndedInOutage = 0;  // the cycle ended at an outage (Cancel at the prompt)
  int64_t records = 0;
  // The panel's sleeps as asked and as the trace's clock timed them: a
  // trace whose clock did not move with them (a run in virtual time recorded
  // on the wall clock) shows no time of the cell.
  int64_t sleptMs = 0;
  int64_t sleptUs = 0;
  bool ClockMovesWithSleeps() const { return sleptMs == 0 || sleptUs * 2 >= sleptMs * 1000; }
  // Times left out because an outage or a box came in the middle of them.
  int32_t disturbedSamples = 0;
  std::vector<std::string> notes;  // what the trace could not show, in words
};

// Reads the traces into obs: files, or folders of *.trace files. A damaged
// file, a gap of the ring, a run without its start each add a note; errors
// gets the reader's lines for files that could not be read in full. Times
// of each run are counted up to limitMs after its configuration load (all
// of them for a negative limit). False when nothing could be read at all.
bool ObserveTraces(const std::vector<std::string>& paths, int64_t limitMs, TraceObservation& obs,
                   std::string& errors);

// The same for one file's bytes (the fuzzer's entry).
void ObserveTraceBytes(const uint8_t* data, size_t size, TraceObservation& obs);

// The files a list of paths stands for: a folder for the *.trace files in
// it and its subfolders (a study keeps one subfolder per run).
// False with why when a path is neither a file nor a folder.
bool TraceFilesOf(const std::vector<std::string>& paths, std::vector<std::string>& files,
                  std::string& why);
