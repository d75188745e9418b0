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
//   kind    u8
//   length  varint      bytes of the payload, at most kTraceMaxPayload
//   payload: dt (zigzag varint, microseconds from the previous record's time,
//            the header's baseUs for the first), duration (varint,
//            microseconds), then fields, each a tag byte and its value.
// A record's time is its start; after a run record the previous time is the
// run's end (start + duration).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kTraceMagic[8] = {'T', 'R', 'V', 'K', 'T', 'R', 'C', '\n'};
inline constexpr uint16_t kTraceVersion = 1;
inline constexpr uint16_t kTraceHeaderSize = 36;
inline constexpr uint32_t kTraceMaxPayload = 16384;
// Texts are cut to this many bytes before they are written.
inline constexpr uint32_t kTraceMaxText = 2048;

enum TraceKind : uint8_t {
  // fields: panel version (text), state folder limit in bytes (int)
  kTraceStart = 1,
  // fields: file name asked for (text), loaded path (text), version found
  // (int), version expected (int), operator's answer (int: 0 none asked,
  // else the box's answer), status of the bind (int)
  kTraceLibrary = 2,
  // fields: entry point index in the one list (int), status (int), then
  // each parameter in order (int, out int, text, out text)
  kTraceCall = 3,
  // The last `period` records before it repeated `count` more times, from
  // its time for its duration. fields: period (int), count (int)
  kTraceRun = 4,
  // fields: milliseconds asked for (int)
  kTraceSleep = 5,
  // fields: text (text), caption (text), style (int)
  kTraceBoxOpen = 6,
  // Its time is the box's opening, its duration how long it was open.
  // fields: answer (int)
  kTraceBoxClose = 7,
  // fields: control name (text), new caption (text)
  kTraceCaption = 8,
  // fields: control name (text), visible (int 0/1)
  kTraceVisible = 9,
  // fields: exit code (int, -1 unknown), signal (int, 0 none)
  kTraceEnd = 10,
};
inline constexpr uint8_t kTraceKindLast = kTraceEnd;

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
