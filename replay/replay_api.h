// The replay library's own status and extras, beside the 89 entry points it
// answers from a trace.
//
// The library reads the trace named by TROVIK_REPLAY_TRACE: a trace file, a
// folder of them, or several such paths joined by the platform's path list
// separator (':' on Linux, ';' on Windows); TROVIK_REPLAY_RUN picks the run
// (1 for the first, the default). Each call must be the next recorded one
// with the same inputs; it is then answered with the recorded status and
// out values.
#pragma once

#include <cstdint>

#include "replay/trace_run.h"
#include "robotlib/klv_api.h"

// The status of a call that the trace does not answer: it differs from the
// next recorded call, comes past the end of the run, or the trace cannot be
// replayed. klvErrMsgGet with it describes why; from then on every call
// fails with it.
inline constexpr StatusCode kReplayDiverged = 9900;

// The extras, resolved by name (GetProcAddress), with the entry points'
// calling convention.
// The entry point of the next recorded call (its index in the one list),
// -1 past the last one or after a divergence. Status 0.
using replayNextCall_fn = StatusCode KLV_CALL(int32_t* entry);
// How many calls were answered from the trace, and whether one diverged.
using replayProgress_fn = StatusCode KLV_CALL(int32_t* answered, int32_t* diverged);

// Hands the library a run that the process binding it has read already
// (trovik-trace replay reads it for its comparison), so that the trace is
// decoded once: the library answers from it instead of reading
// TROVIK_REPLAY_TRACE, which still names the files for the texts of a
// divergence. Only before the first call, from the same build (size is
// the caller's sizeof(ReplayRun)); the run stays unchanged while the
// library is bound. kReplayDiverged when it comes too late or from
// another build, 0 otherwise.
using replayShareRun_fn = StatusCode KLV_CALL(const ReplayRun* run, int32_t size);

inline constexpr char kReplayNextCallName[] = "replayNextCall";
inline constexpr char kReplayProgressName[] = "replayProgress";
inline constexpr char kReplayShareRunName[] = "replayShareRun";
