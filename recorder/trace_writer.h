// The writer of the panel's traces: records in a buffer, calls and sleeps
// repeated in the same pattern folded into run records, the bounded ring of
// compact binary files (trace_format.h). It knows nothing of the platform
// layer; the recorder (recorder.h) adds what it sees of boxes, captions,
// visibility and sleeps. Its functions are named TraceWriter...; the
// records of each kind are written with the TraceWrite... functions that
// the list of kinds in trace_format.h makes.
//
// It is one process-wide writer on the GUI thread. Records are written out
// when the buffer is full, at a flush and at the end; a write that fails
// turns it off with one line on standard error and the panel goes on. The
// files are byte for byte the same on every system: little-endian, fixed
// widths, nothing of the machine's own sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "recorder/trace_encoding.h"
#include "recorder/trace_format.h"

inline constexpr uint64_t kTraceDefaultMaxBytes = 64ull << 20;

// The folder the panel's traces go to: $TROVIK_TRACE_DIR, else the system's
// per-user state folder: on Linux $XDG_STATE_HOME/trovik, else
// $HOME/.local/state/trovik; on Windows %LOCALAPPDATA%\Trovik. An empty
// string when none of them is set.
std::string TraceDefaultFolder();
// The ring's size from $TROVIK_TRACE_MAX (bytes; 0 turns the recorder off),
// else kTraceDefaultMaxBytes. A value that is not a number is the default.
uint64_t TraceMaxBytesFromEnvironment();

// Starts writing into folder (created where missing; private: mode 0700 on
// Linux, the per-user profile's access on Windows), keeping the files there
// to at most maxBytes in all (oldest removed first). The file's header and
// the start record are written out before it returns. False, with one line on
// standard error, when it cannot; false without a word for maxBytes 0.
// stopped, when given, is called once when the writing stops: at
// TraceWriterEnd or when a write fails.
bool TraceWriterOpen(const std::string& folder, uint64_t maxBytes, void (*stopped)() = nullptr);
// Writes the end record, writes out the buffer and closes the file. Nothing
// when not writing.
void TraceWriterEnd(int exitCode, int signal);
// True while writing.
bool TraceWriterActive();
// The path of the file being written; empty when not writing.
std::string TraceWriterCurrentFile();

// The clock of the records, microseconds; the monotonic clock unless a test
// gave another one (null restores it).
int64_t TraceWriterNow();
void TraceWriterSetClock(int64_t (*clock)());

// One record of a kind, from startUs to endUs. Calls and sleeps repeated in
// the same pattern are folded into run records. Nothing when not writing.
void TraceWriterRecord(TraceKind kind, int64_t startUs, int64_t endUs, const TraceFields& fields);
// Writes out what is buffered.
void TraceWriterFlush();
// While held, a flush closes the run being folded as ever (the file's bytes
// stay the same) but writes nothing out: the buffer is written when it is
// full, when the file is full and at the end. For a trace that is read only
// once it has ended (a replay's own), which needs no write per sort cycle.
void TraceWriterHoldWrites(bool hold);

// From the list of record kinds (trace_format.h), for each kind Name:
//   TraceWriteName(startUs, endUs, ...)    the record of those fields
// (TracePutName, in trace_encoding.h, encodes them) with a const char* for
// a text and an int64_t for a number. A call, whose parameters follow its
// fields, has TracePutCall alone; run records are the writer's own.
// The names come pasted to the write function: a kind's name may be a
// macro of the platform's (Sleep on Windows) and is never expanded alone.
// clang-format off
#define TRACE_WRITE_KIND(Name, number, name, folds, params, FIELDS)             \
  TRACE_WRITE_KIND_##params(kTrace##Name, TracePut##Name, TraceWrite##Name, FIELDS)
#define TRACE_WRITE_KIND_true(kind, put, write, FIELDS)
#define TRACE_WRITE_KIND_false(kind, put, write, FIELDS)                          \
  inline void write(int64_t startUs, int64_t endUs FIELDS(TRACE_PUT_PARAMETER)) { \
    TraceFields fields;                                                           \
    put(fields FIELDS(TRACE_PUT_ARGUMENT));                                       \
    TraceWriterRecord(kind, startUs, endUs, fields);                              \
  }
// clang-format on
TRACE_RECORD_KINDS(TRACE_WRITE_KIND)
#undef TRACE_WRITE_KIND
#undef TRACE_WRITE_KIND_false
#undef TRACE_WRITE_KIND_true
