// The encoding of the panel's trace files (trace_format.h), written once for
// the two that write them: the recorder's writer, which encodes what the
// panel does as it does it, and the trace tool's import, which encodes the
// records of an exported trace as they were recorded. The bytes are the
// same on every system: little-endian, fixed widths, minimal varints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/trace_format.h"

// What the writer's adders leave room for: the record's times fit beside it.
inline constexpr size_t kTraceFieldsRoom = kTraceMaxPayload - 32;

// The fields of one record, encoded as they are added. The writer's adders
// (Int, OutInt, Text, OutText) keep a record within kTraceFieldsRoom,
// cutting a text to kTraceMaxText and leaving out what no longer fits; Add
// writes one field of any tag as it stands, or refuses it.
class TraceFields {
 public:
  void Int(int64_t v);
  void OutInt(const int32_t* p);
  void Text(const char* text);
  void OutText(const char* buffer, int32_t capacity);
  // One field with its tag: a number for kTagInt and kTagOutInt, the bytes
  // for kTagText and kTagOutText, nothing for the null tags. False, with
  // nothing added, for a tag that is no tag, a text longer than
  // kTraceMaxText or a field that would take the record's payload past
  // kTraceMaxPayload.
  bool Add(uint8_t tag, int64_t number, std::string_view text);
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  void Put(uint8_t tag, const char* text, size_t length);
  uint8_t data_[kTraceMaxPayload];
  size_t size_ = 0;
};

// The numbers, the most of a record's fields, are added inline: a record is
// written at every call the panel makes.
inline void TraceFields::Int(int64_t v) {
  if (size_ + 11 > kTraceFieldsRoom) return;
  data_[size_++] = kTagInt;
  size_ += TracePutVarint(data_ + size_, TraceZigzag(v));
}

inline void TraceFields::OutInt(const int32_t* p) {
  if (size_ + 11 > kTraceFieldsRoom) return;
  if (p == nullptr) {
    data_[size_++] = kTagNullOut;
    return;
  }
  data_[size_++] = kTagOutInt;
  size_ += TracePutVarint(data_ + size_, TraceZigzag(*p));
}

// A file's header.
struct TraceHeader {
  uint32_t pid = 0;
  int64_t wallClock = 0;
  uint32_t sequence = 0;
  int64_t baseUs = 0;
  uint16_t version = kTraceVersion;  // a file of an older version keeps its own
};

// Writes the header at out, which has room for kTraceHeaderSize bytes.
void TracePutHeader(uint8_t* out, const TraceHeader& header);
// Appends the header (kTraceHeaderSize bytes) to out.
void TraceAppendHeader(std::vector<uint8_t>& out, const TraceHeader& header);

// Appends one record, from startUs for endUs - startUs (0 when negative),
// its time written relative to previousUs; the fields as encoded. Returns
// the time the next record is relative to: the record's start, or a run
// record's end. The payload is at most kTraceMaxPayload bytes when the
// fields are within kTraceFieldsRoom; see TraceRecordFits otherwise.
int64_t TraceAppendRecord(std::vector<uint8_t>& out, uint8_t kind, int64_t previousUs,
                          int64_t startUs, int64_t endUs, const uint8_t* fields, size_t size);
// The most bytes a record of size bytes of fields takes: its kind, its
// length and its two times as the longest varints, and the fields.
constexpr size_t TraceRecordBytesAtMost(size_t size) {
  return 1 + 10 + 20 + size;
}
// The same record written at out, which has room for
// TraceRecordBytesAtMost(size) bytes; returns the bytes written. The time
// the next record is relative to is TraceRecordNextBase's.
size_t TracePutRecord(uint8_t* out, uint8_t kind, int64_t previousUs, int64_t startUs,
                      int64_t endUs, const uint8_t* fields, size_t size);
// The time the record after one of kind is relative to: its start, or a run
// record's end.
inline int64_t TraceRecordNextBase(uint8_t kind, int64_t startUs, int64_t endUs) {
  return kind == kTraceRun ? (startUs > endUs ? startUs : endUs) : startUs;
}
// Whether such a record's payload is within kTraceMaxPayload.
bool TraceRecordFits(int64_t previousUs, int64_t startUs, int64_t endUs, size_t size);

// The name of a run's file: trovik-<wall clock>-<pid>-<sequence>.trace, which
// sort in the order the files were written.
std::string TraceFileName(int64_t wallClock, uint32_t pid, uint32_t sequence);
inline constexpr char kTraceFilePrefix[] = "trovik-";
inline constexpr char kTraceFileSuffix[] = ".trace";

// From the list of record kinds (trace_format.h), for each kind Name:
//   TracePutName(fields, ...)   its fields, in the list's order
// with a const char* for a text and an int64_t for a number. The macros
// TRACE_PUT_PARAMETER and TRACE_PUT_ARGUMENT (a kind's fields as the
// parameters and the arguments of a function) stay defined for the
// writer's functions of each kind.
#define TRACE_PUT_TYPE_Text const char*
#define TRACE_PUT_TYPE_Int int64_t
#define TRACE_PUT_TYPE_Entry int64_t
#define TRACE_PUT_ADD_Text Text
#define TRACE_PUT_ADD_Int Int
#define TRACE_PUT_ADD_Entry Int
#define TRACE_PUT_PARAMETER(type, member, key) , TRACE_PUT_TYPE_##type member
#define TRACE_PUT_ARGUMENT(type, member, key) , member
#define TRACE_PUT_FIELD(type, member, key) fields.TRACE_PUT_ADD_##type(member);
// clang-format off
#define TRACE_PUT_KIND(Name, number, name, folds, params, FIELDS)               \
  inline void TracePut##Name(TraceFields& fields FIELDS(TRACE_PUT_PARAMETER)) { \
    FIELDS(TRACE_PUT_FIELD)                                                     \
  }
// clang-format on
TRACE_RECORD_KINDS(TRACE_PUT_KIND)
#undef TRACE_PUT_KIND
#undef TRACE_PUT_FIELD
#undef TRACE_PUT_ADD_Entry
#undef TRACE_PUT_ADD_Int
#undef TRACE_PUT_ADD_Text
