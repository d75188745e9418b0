// The panel's trace files: the layout that the recorder writes and the
// trace reader reads. All integers little-endian.
//
// A file starts with a fixed header:
//   magic      8 bytes  "TRVKTRC\n"
//   version    u16      kTraceVersion
//   headerSize u16      bytes of the header (kTraceHeaderSize for this version)
//   pid        u32      the recording process
//   wallClock  i64      Unix seconds when the run started (the same in every file of a run)
//   sequence   u32      0 for the run's first file, then 1, 2, ...
//   baseUs     i64      monotonic clock (microseconds) that the file's first time is relative to
// and goes on with records until its end:
//   kind    u8          one of TRACE_RECORD_KINDS below
//   length  varint      bytes of the payload, at most kTraceMaxPayload
//   payload: dt (zigzag varint, microseconds from the previous record's time,
//            the header's baseUs for the first), duration (varint,
//            microseconds), then the kind's fields in the order of its list,
//            each a tag byte and its value.
// A record's time is its start; after a run record the previous time is the
// run's end (start + duration).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

inline constexpr char kTraceMagic[8] = {'T', 'R', 'V', 'K', 'T', 'R', 'C', '\n'};
// The version the recorder writes. Version 1 has the kinds up to
// LoadFailure; version 2 adds Press; version 3 adds MissingEntry, Release,
// Beep and Repaint, and records the binding's version query as a call and
// its library record on every path. A reader reads every version from
// kTraceOldestVersion on, each with the kinds it has (TraceKindLastOf).
inline constexpr uint16_t kTraceVersion = 3;
inline constexpr uint16_t kTraceOldestVersion = 1;
inline constexpr uint16_t kTraceHeaderSize = 36;
inline constexpr uint32_t kTraceMaxPayload = 16384;
// Texts are cut to this many bytes before they are written.
inline constexpr uint32_t kTraceMaxText = 2048;

// The record kinds, in one list. Each is
//   X(Name, number, "export name", folds, params, FIELDS)
// Name makes the kind kTraceName, the writer's TraceWriteName, the reader's
// TraceNameRecord and its accessor e.AsName() (Name is only ever pasted:
// Sleep is a macro of the platform's on Windows); the number is the kind
// byte in the file; the export name is the kind's name in the JSON Lines
// export; folds says that repeats of it are folded into run records; params
// that the parameters of the call follow its fields. FIELDS(F) lists its
// fields in the order they are written, each F(type, member, "json key"):
// Text a text (or a null text), Int a number, Entry the index of an entry
// point in the one list (robotlib/klv_api.h), a number in the file and the
// entry point's name in the export. Adding a field is one line in its
// kind's list (and its value where the record is written); it changes the
// file format, so kTraceVersion with it; so does a kind added to the list
// (and TraceKindLastOf with it). Each list ends with a comment line,
// so that a field added last is one line too.
// clang-format off
#define TRACE_START_FIELDS(F)                                   \
  F(Text, panel, "panel")                                       \
  F(Int, maxBytes, "max_bytes")                                 \
  // (the end of the list)
// The answer is 0 when no box was shown, else the version prompt's answer,
// -1 when the prompt was ended by a signal before it was answered. Written
// once per bind, on every path (from version 3; before it only after a
// bind that succeeded or a declined prompt): the status is the bind's (0 for
// a declined or ended prompt, which ends the process).
#define TRACE_LIBRARY_FIELDS(F)                                 \
  F(Text, file, "file")                                         \
  F(Text, path, "path")                                         \
  F(Int, version, "version")                                    \
  F(Int, expected, "expected")                                  \
  F(Int, answer, "answer")                                      \
  F(Int, status, "status")                                      \
  // (the end of the list)
// The parameters follow, in order: numbers as passed (kTagInt), out numbers
// as the library left them (kTagOutInt, kTagNullOut), texts (kTagText,
// kTagNullText), out buffers as the library left them (kTagOutText,
// kTagNullText) and then their capacity (kTagInt).
#define TRACE_CALL_FIELDS(F)                                    \
  F(Entry, entry, "call")                                       \
  F(Int, status, "status")                                      \
  // (the end of the list)
// The last `period` records before it repeated `count` more times, from its
// time for its duration.
#define TRACE_RUN_FIELDS(F)                                     \
  F(Int, period, "period")                                      \
  F(Int, count, "count")                                        \
  // (the end of the list)
#define TRACE_SLEEP_FIELDS(F)                                   \
  F(Int, ms, "ms")                                              \
  // (the end of the list)
#define TRACE_BOX_OPEN_FIELDS(F)                                \
  F(Text, text, "text")                                         \
  F(Text, caption, "caption")                                   \
  F(Int, style, "style")                                        \
  // (the end of the list)
// Its time is the box's opening, its duration how long it was open.
#define TRACE_BOX_CLOSE_FIELDS(F)                               \
  F(Int, answer, "answer")                                      \
  // (the end of the list)
#define TRACE_CAPTION_FIELDS(F)                                 \
  F(Text, control, "control")                                   \
  F(Text, text, "text")                                         \
  // (the end of the list)
#define TRACE_VISIBLE_FIELDS(F)                                 \
  F(Text, control, "control")                                   \
  F(Int, visible, "visible")                                    \
  // (the end of the list)
// A library that could not be loaded: the file name asked for, the system's
// code (GetLastError on Windows; on Linux 126 when no file was found or it
// could not be loaded, 193 when it is no library of the panel's kind) and
// the system's text of it (FormatMessage, dlerror()).
#define TRACE_LOAD_FAILURE_FIELDS(F)                            \
  F(Text, file, "file")                                         \
  F(Int, code, "code")                                          \
  F(Text, reason, "reason")                                     \
  // (the end of the list)
// The operator pressed a button: its control name, written when its handler
// starts.
#define TRACE_PRESS_FIELDS(F)                                   \
  F(Text, control, "control")                                   \
  // (the end of the list)
// The exit code is -1 when unknown, the signal 0 when none.
#define TRACE_END_FIELDS(F)                                     \
  F(Int, exitCode, "exit_code")                                 \
  F(Int, signal, "signal")                                      \
  // (the end of the list)
// An entry point the bound library does not export, one record each, before
// the bind's library record.
#define TRACE_MISSING_ENTRY_FIELDS(F)                           \
  F(Entry, entry, "entry")                                      \
  // (the end of the list)
// The library was released: FreeLibrary's result (1 released, 0 failed)
// and, when it failed, the system's code.
#define TRACE_RELEASE_FIELDS(F)                                 \
  F(Int, result, "result")                                      \
  F(Int, code, "code")                                          \
  // (the end of the list)
// MessageBeep's sound type.
#define TRACE_BEEP_FIELDS(F)                                    \
  F(Int, type, "type")                                          \
  // (the end of the list)
// A form was repainted (the panel repaints its window as each macro
// starts): the form's caption.
#define TRACE_REPAINT_FIELDS(F)                                 \
  F(Text, caption, "caption")                                   \
  // (the end of the list)
// clang-format on

#define TRACE_RECORD_KINDS(X)                                                    \
  X(Start, 1, "start", false, false, TRACE_START_FIELDS)                         \
  X(Library, 2, "library", false, false, TRACE_LIBRARY_FIELDS)                   \
  X(Call, 3, "call", true, true, TRACE_CALL_FIELDS)                              \
  X(Run, 4, "run", false, false, TRACE_RUN_FIELDS)                               \
  X(Sleep, 5, "sleep", true, false, TRACE_SLEEP_FIELDS)                          \
  X(BoxOpen, 6, "box_open", false, false, TRACE_BOX_OPEN_FIELDS)                 \
  X(BoxClose, 7, "box_close", false, false, TRACE_BOX_CLOSE_FIELDS)              \
  X(Caption, 8, "caption", false, false, TRACE_CAPTION_FIELDS)                   \
  X(Visible, 9, "visible", false, false, TRACE_VISIBLE_FIELDS)                   \
  X(End, 10, "end", false, false, TRACE_END_FIELDS)                              \
  X(LoadFailure, 11, "load_failure", false, false, TRACE_LOAD_FAILURE_FIELDS)    \
  X(Press, 12, "press", false, false, TRACE_PRESS_FIELDS)                        \
  X(MissingEntry, 13, "missing_entry", false, false, TRACE_MISSING_ENTRY_FIELDS) \
  X(Release, 14, "release", false, false, TRACE_RELEASE_FIELDS)                  \
  X(Beep, 15, "beep", false, false, TRACE_BEEP_FIELDS)                           \
  X(Repaint, 16, "repaint", true, false, TRACE_REPAINT_FIELDS)

enum TraceKind : uint8_t {
#define TRACE_KIND_ENUM(Name, number, name, folds, params, FIELDS) kTrace##Name = number,
  TRACE_RECORD_KINDS(TRACE_KIND_ENUM)
#undef TRACE_KIND_ENUM
};

// What a field holds; the reader checks each field's tag against it.
enum TraceFieldType : uint8_t {
  kTraceFieldText,   // kTagText or kTagNullText
  kTraceFieldInt,    // kTagInt
  kTraceFieldEntry,  // kTagInt: an entry point's index
};

struct TraceFieldInfo {
  TraceFieldType type;
  const char* key;  // in the JSON Lines export
};

struct TraceKindInfo {
  uint8_t kind;
  const char* name;  // in the JSON Lines export
  bool folds;        // repeats are folded into run records
  bool params;       // the call's parameters follow the fields
  const TraceFieldInfo* fields;
  size_t fieldCount;
};

#define TRACE_FIELD_INFO(type, member, key) {kTraceField##type, key},
#define TRACE_KIND_FIELDS(Name, number, name, folds, params, FIELDS) \
  inline constexpr TraceFieldInfo kTrace##Name##Fields[] = {FIELDS(TRACE_FIELD_INFO)};
TRACE_RECORD_KINDS(TRACE_KIND_FIELDS)
#undef TRACE_KIND_FIELDS
#undef TRACE_FIELD_INFO

// The kinds in the order of their numbers, kTraceKinds[kind - 1].
inline constexpr TraceKindInfo kTraceKinds[] = {
#define TRACE_KIND_INFO(Name, number, name, folds, params, FIELDS) \
  {kTrace##Name, name, folds, params, kTrace##Name##Fields, std::size(kTrace##Name##Fields)},
    TRACE_RECORD_KINDS(TRACE_KIND_INFO)
#undef TRACE_KIND_INFO
};
inline constexpr uint8_t kTraceKindLast = static_cast<uint8_t>(std::size(kTraceKinds));

// The last kind of a version of the format; 0 for a version that is none.
constexpr uint8_t TraceKindLastOf(uint16_t version) {
  if (version == 1) return kTraceLoadFailure;
  if (version == 2) return kTracePress;
  return version == kTraceVersion ? kTraceKindLast : 0;
}

constexpr bool TraceKindsNumberedInOrder() {
  for (size_t i = 0; i < std::size(kTraceKinds); ++i) {
    if (kTraceKinds[i].kind != i + 1) return false;
  }
  return true;
}
static_assert(TraceKindsNumberedInOrder(), "the kinds are numbered 1, 2, ... in the list's order");

// A kind's description; null for a number that is no kind.
constexpr const TraceKindInfo* TraceKindInfoOf(uint8_t kind) {
  return kind >= 1 && kind <= kTraceKindLast ? &kTraceKinds[kind - 1] : nullptr;
}

enum TraceTag : uint8_t {
  kTagInt = 0,       // zigzag varint
  kTagOutInt = 1,    // zigzag varint: the value after the call
  kTagNullOut = 2,   // an out pointer that was null
  kTagText = 3,      // varint length, bytes (Windows-1252)
  kTagOutText = 4,   // varint length, bytes: the buffer after the call
  kTagNullText = 5,  // a null text pointer
};
inline constexpr uint8_t kTraceTagLast = kTagNullText;

// The longest run pattern the recorder detects, and the most records one run
// record stands for (a longer run is written as several).
inline constexpr int kTraceMaxPeriod = 4;
inline constexpr int64_t kTraceMaxRunRecords = 1 << 20;
// The most records the recorder writes in a microsecond: each costs it two
// readings of the clock and its encoding, tens of nanoseconds on the
// fastest machine. A run record stands for at most this many records for
// each microsecond of its duration and the one it starts in; one that
// claims more is damaged (a real run never folds that fast).
inline constexpr uint64_t kTraceMaxRecordsPerUs = 64;

inline uint64_t TraceZigzag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int64_t TraceUnzigzag(uint64_t v) {
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}
// Appends v as a varint (7 bits a byte, low first) to out, which has room
// for 10 bytes; returns the bytes written.
inline size_t TracePutVarint(uint8_t* out, uint64_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}
