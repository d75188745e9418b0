// trovik-trace replay: a recorded run of the panel re-enacted. The panel's
// own code runs headless on the desktop's virtual clock against the replay
// library (replay/), which answers every call as the trace says; the boxes
// are answered as the operator answered them, the buttons pressed where
// the trace records their presses (or, in a trace without press records,
// where it shows their first call), and the replay is recorded and compared
// with the trace record for record.
#pragma once

#include <string>
#include <vector>

// Replays run `run` (1 for the first) of the trace files and prints
// "identical: ..." (0), or the first divergence (1). A damaged trace or a
// run that is not complete: the reader's message on standard error (2).
// May end the process itself (when the panel's code does), with the same
// exit codes.
int ReplayCommand(const std::vector<std::string>& files, int run);
// Replays every run of the files, each in a process of its own, with a line
// "run N (process P): " and what its replay said; a run that is not
// complete (no end record, its start removed by the ring) is skipped, with
// the reason. 0 when every replayed run was identical, 1 when one
// diverged, 2 when the trace is damaged, a replay could not be done, or no
// run is complete.
int ReplayAllCommand(const std::vector<std::string>& files);
