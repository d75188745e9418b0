// Extra exports of the simulated cell library, outside the klv entry points:
// a read-only snapshot of the world, a clock the host can drive, fault
// injection, and the layout of the shared-memory view of the snapshot.
//
// Every function returns a status (0 = success); its description comes from
// klvErrMsgSizeOf/klvErrMsgGet like any other status of the library.
// Plain C, so tools in any language can use it through dlopen/dlsym
// (LoadLibraryA/GetProcAddress on Windows).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The calling convention of every function below: that of the klv entry
// points (KLV_CALL in robotlib/klv_api.h), spelt out here so that this header
// stands alone for tools in C. __stdcall on 32-bit Windows unless the build
// binds a __cdecl library (TROVIK_KLV_CDECL); other platforms have one
// convention. The build lists the exports from the declarations that use it.
#if defined(_WIN32) && !defined(_WIN64)
#if defined(TROVIK_KLV_CDECL)
#define CELLSIM_CALL __cdecl
#else
#define CELLSIM_CALL __stdcall
#endif
#else
#define CELLSIM_CALL
#endif

// Layout version of CellSnapshot; raised whenever a field changes.
#define CELLSIM_SNAPSHOT_VERSION 5

// Bounds of the arrays below. The configuration refuses capacities and
// counts beyond them, so a snapshot always holds the whole world.
#define CELLSIM_MAX_PLACES 64  // parts in the buffer, parts on one pallet
#define CELLSIM_MAX_SERVOS 8
#define CELLSIM_MAX_AUX 8
#define CELLSIM_SWITCH_COUNT 7
#define CELLSIM_NAME_SIZE 32   // macro and servo names, NUL included
#define CELLSIM_TEXT_SIZE 256  // fault text, NUL included
#define CELLSIM_PATH_SIZE 512  // a file's path, NUL included

// Part kinds: 1, 2 or 3 = the pallet the part belongs to; 0 = no part.

typedef struct CellPallet {
  int32_t capacity;
  int32_t count;                      // parts on it now
  int32_t kinds[CELLSIM_MAX_PLACES];  // kind of each part, in placing order
  int32_t misplaced;                  // parts on it now of another kind
  int32_t awaitingReplacement;        // 1 while full and not yet replaced
  int64_t replaceAtMs;                // when it is replaced (if awaiting)
  int32_t shippedCorrect;             // shipped from this pallet, right kind
  int32_t shippedMisplaced;           // shipped from this pallet, other kind
} CellPallet;

typedef struct CellServo {
  char name[CELLSIM_NAME_SIZE];
  int32_t position;  // now, interpolated during a move
  int32_t target;    // where the running move ends (= position when idle)
  int32_t minimum;
  int32_t maximum;
  int32_t home;
  // The running move, for a reader that interpolates between snapshots:
  // position = startPosition + (target - startPosition) * (t - moveStartMs) /
  // (moveEndMs - moveStartMs) for moveStartMs <= t <= moveEndMs, and target
  // after it. Idle: startPosition = position, moveStartMs = moveEndMs = timeMs.
  // While the move is held, the times are those of resuming it at timeMs.
  int32_t startPosition;  // where the running move started
  int64_t moveStartMs;    // simulated times of the move, as timeMs
  int64_t moveEndMs;
} CellServo;

typedef struct CellSnapshot {
  int32_t version;  // CELLSIM_SNAPSHOT_VERSION
  int32_t size;     // sizeof(CellSnapshot) of the library that wrote it

  int32_t configured;  // 1 when a configuration is loaded; all else is 0 if not
  int64_t timeMs;      // simulated time since the configuration was loaded

  // Parts. Conservation: partsDelivered == (conveyorPart != 0) + (gripperPart != 0)
  // + bufferCount + sum of pallet counts + shippedCorrect + shippedMisplaced.
  int32_t partsPlanned;    // parts in the sequence
  int32_t partsDelivered;  // parts that have arrived at the pick station
  int32_t conveyorPart;    // kind of the part at the pick station, 0 none
  int64_t nextArrivalMs;   // when the next part arrives; -1 when none will
  int32_t gripperPart;     // kind of the part held, 0 none

  int32_t bufferCapacity;
  int32_t bufferCount;
  int32_t bufferKinds[CELLSIM_MAX_PLACES];  // in placing order

  CellPallet pallets[3];   // pallets 1, 2, 3
  int32_t shippedCorrect;  // all pallets
  int32_t shippedMisplaced;
  int32_t palletsReplaced;

  // Electronics Interface.
  int32_t eiPresent;
  int32_t eiResponding;
  int32_t eiScanCount;                     // also every switch's mod value
  int32_t switches[CELLSIM_SWITCH_COUNT];  // values at the latest scan, switch 1..7

  // Robot and script.
  int32_t robotPresent;
  int32_t running;                // 1 while a macro runs
  int32_t paused;                 // 1 while paused by klvScriptPause
  char macro[CELLSIM_NAME_SIZE];  // running macro (innermost), else the last one
  int32_t line;                   // its current line in the script file, 0 none
  int32_t macrosStarted;
  int32_t syntaxError;   // the flag klvSyntaxErr reports
  int32_t faultLatched;  // 1 while a cell fault waits to be reported
  char faultText[CELLSIM_TEXT_SIZE];
  int32_t faultCount;  // cell faults since the configuration was loaded
  int32_t servoCount;
  CellServo servos[CELLSIM_MAX_SERVOS];
  int32_t auxCount;
  int32_t aux[CELLSIM_MAX_AUX];  // 0 or 1

  // Clock, for a reader that estimates the present between snapshots.
  // timeRunning is 1 while simulated time moves on its own and the running
  // move with it: 0 with the driven clock, while paused or held (servo power
  // off, Ei down) and with no configuration. Then simulated time goes on as
  // timeMs + host milliseconds since the snapshot * timeScale.
  int32_t timeRunning;
  double timeScale;  // simulated ms per host ms

  // The process the library runs in, so that a reader of the view can tell
  // a cell that has ended from an idle one.
  int32_t writerPid;
  int32_t reserved;  // 0; keeps the layout free of hidden padding

  // The files the library read: the configuration and the script, each the
  // absolute path of the file where the name the host passed was found (the
  // current directory, the library's data folder). scriptFile is empty for
  // a script given as text and before any is assigned. A path longer than
  // the field keeps its end (the file's name) after "...".
  char configFile[CELLSIM_PATH_SIZE];
  char scriptFile[CELLSIM_PATH_SIZE];

  // Where the host waits, from what it calls: hostSwitch is the switch
  // whose mod it asked for last (1..7), 0 once it has started a macro or
  // asked whether one runs since; hostPollsMacro is 1 in the latter case.
  // While the Ei does not respond, they tell which of the panel's two Ei
  // prompts it shows: the switch reading's (Cancel gives up that switch)
  // or the sort cycle's (Cancel ends the cycle).
  int32_t hostSwitch;
  int32_t hostPollsMacro;
} CellSnapshot;

#ifdef __cplusplus
// The layout is shared between processes: no hidden padding may change it.
static_assert(sizeof(CellServo) == 72, "CellServo layout");
static_assert(sizeof(CellSnapshot) == 3224, "CellSnapshot layout");
#endif

// Copies the world as it is now (after advancing it to the present) into
// out. size is the caller's sizeof(CellSnapshot); at least the first two
// fields are always written, and at most size bytes. A caller built against
// an older layout gets its prefix.
int32_t CELLSIM_CALL cellsimSnapshotGet(CellSnapshot* out, int32_t size);

// Clock. By default simulated time is the monotonic clock times the
// configuration's time scale. With the driven clock on, time moves only
// through cellsimClockAdvance: host milliseconds, turned into simulated time
// by the time scale. Switching either way keeps the simulated time.
int32_t CELLSIM_CALL cellsimClockUseDriven(int32_t on);
int32_t CELLSIM_CALL cellsimClockAdvance(int32_t milliseconds);  // 0 or more
// Simulated time since the configuration was loaded (0 without one).
int32_t CELLSIM_CALL cellsimClockNow(int64_t* milliseconds);

// Fault injection. entryName is a klv entry point's name, or "*" for any of
// them. After afterCalls successful calls of it (counted from now), the next
// call fails with status 2060 (CELLSIM_STATUS_INJECTED) without doing
// anything; with persistent 0 only that one call fails, otherwise every call
// from then on. One injection at a time: a new one replaces the old.
int32_t CELLSIM_CALL cellsimFaultInject(const char* entryName, int32_t afterCalls,
                                        int32_t persistent);
// After `calls` more klv calls (any entry point), the Ei stops responding for
// durationMs of simulated time.
int32_t CELLSIM_CALL cellsimEiDropAfter(int32_t calls, int32_t durationMs);
// Removes the injection and a pending Ei drop (not an outage already begun).
int32_t CELLSIM_CALL cellsimFaultClear(void);

#define CELLSIM_STATUS_INJECTED 2060

// Shared-memory view (enabled by the configuration's [view] publish key).
// The library creates a POSIX shared-memory object of this layout under the
// configured name and rewrites the snapshot as every entry call (and the
// clock extras) returns. Readers: read sequence, copy snapshot, read sequence
// again; the copy is good when both reads are equal and even. The protocol,
// writer and reader, is implemented once in cellsim/view_protocol.h.
// The object is the library's own: it is created exclusively (a stale one
// whose writer has ended is replaced; one whose writer still runs is left
// alone and this library publishes nothing) and removed at the end only if
// the name still refers to it.
// Linux only: on Windows a configuration that asks for the view loads and
// runs as without it, and nothing is published.
#define CELLSIM_VIEW_MAGIC 0x4B4C5643u  // "CVLK" in memory order
#define CELLSIM_VIEW_DEFAULT_NAME "/trovik-cellsim"

typedef struct CellViewShared {
  uint32_t magic;
  uint32_t sequence;  // odd while the library writes
  CellSnapshot snapshot;
} CellViewShared;

#ifdef __cplusplus
}
#endif
