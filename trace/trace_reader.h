// Reading the panel's trace files (recorder/trace_format.h): the records of
// one file or of several, in the order they were recorded, with the runs of
// repeated records unfolded and the gaps of the ring named.
//
// A damaged file (a foreign file, a record of an impossible length or
// kind, a record cut short in the middle of a run) stops the reading of
// that file with one error naming its offset; what came before it has been
// delivered. A file that merely stops (the panel was killed while writing
// it, or is still writing it) is no error: an empty file, a header cut
// short, a last record cut short; its complete records are delivered and
// the sink is told where it stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "recorder/trace_format.h"

struct TraceField {
  uint8_t tag = kTagInt;
  int64_t number = 0;
  std::string text;  // Windows-1252 bytes, as recorded
  bool operator==(const TraceField&) const = default;
};

// From the list of record kinds (recorder/trace_format.h), for each kind
// Name the struct TraceNameRecord of its fields by their names: a text as
// the recorded bytes (empty for a null text), a number as int64_t. It refers
// to the event it was read from.
#define TRACE_RECORD_MEMBER_Text const std::string&
#define TRACE_RECORD_MEMBER_Int int64_t
#define TRACE_RECORD_MEMBER_Entry int64_t
#define TRACE_RECORD_MEMBER(type, member, key) TRACE_RECORD_MEMBER_##type member;
#define TRACE_RECORD_STRUCT(Name, number, name, folds, params, FIELDS) \
  struct Trace##Name##Record {                                         \
    FIELDS(TRACE_RECORD_MEMBER)                                        \
  };
TRACE_RECORD_KINDS(TRACE_RECORD_STRUCT)
#undef TRACE_RECORD_STRUCT
#undef TRACE_RECORD_MEMBER
#undef TRACE_RECORD_MEMBER_Entry
#undef TRACE_RECORD_MEMBER_Int
#undef TRACE_RECORD_MEMBER_Text

struct TraceEvent {
  uint8_t kind = 0;
  int64_t startUs = 0;
  int64_t endUs = 0;
  std::vector<TraceField> fields;
  bool unfolded = false;  // one of the records a run record stands for
  // For an unfolded record, the run record: its time and end, its period
  // and count, and the record's place among the period * count it stands
  // for (its own times are spread evenly over the run's).
  int64_t runStartUs = 0;
  int64_t runEndUs = 0;
  int64_t runPeriod = 0;
  int64_t runCount = 0;
  int64_t runIndex = 0;
  uint64_t offset = 0;  // of the record (of the run record when unfolded)

  // The i-th field as a number (0 when there is none) or as a text (empty
  // when there is none).
  int64_t Int(size_t i) const { return i < fields.size() ? fields[i].number : 0; }
  const std::string& Text(size_t i) const;

  // The fields by their names, for each kind Name: e.AsLibrary().version.
  // Only for an event of that kind (the reader has checked its fields).
#define TRACE_RECORD_READ_Text Text
#define TRACE_RECORD_READ_Int Int
#define TRACE_RECORD_READ_Entry Int
#define TRACE_RECORD_READ(type, member, key) TRACE_RECORD_READ_##type(i++),
#define TRACE_RECORD_ACCESSOR(Name, number, name, folds, params, FIELDS) \
  Trace##Name##Record As##Name() const {                                 \
    size_t i = 0;                                                        \
    return {FIELDS(TRACE_RECORD_READ)};                                  \
  }
  TRACE_RECORD_KINDS(TRACE_RECORD_ACCESSOR)
#undef TRACE_RECORD_ACCESSOR
#undef TRACE_RECORD_READ
#undef TRACE_RECORD_READ_Entry
#undef TRACE_RECORD_READ_Int
#undef TRACE_RECORD_READ_Text

  // A call's parameters are its fields from here on.
  static constexpr size_t kCallParams = std::size(kTraceCallFields);
};

struct TraceFileInfo {
  std::string name;
  uint16_t version = 0;  // of the file's format
  uint16_t headerSize = 0;
  uint32_t pid = 0;
  int64_t wallClock = 0;
  uint32_t sequence = 0;
  int64_t baseUs = 0;
};

// Where a file stops when it is not damaged.
enum class TraceStop : uint8_t {
  kWhole,     // after its last complete record
  kEmpty,     // nothing was written
  kInHeader,  // in the middle of its header: nothing was recorded
  kInRecord,  // in the middle of a record, at offset
};

struct TraceFileEnd {
  TraceStop stop = TraceStop::kWhole;
  uint64_t offset = 0;  // of the record cut short
};

// A run that stops without its end record: the panel was killed or is
// still running.
struct TraceCutOff {
  std::string what;    // in words, one line
  bool timed = false;  // a record was read: lastUs is its time
  int64_t lastUs = 0;
};

// The time a run's times are counted from, by the summary and the export
// alike: the run's first record that was read. That is its start record,
// unless the ring removed the run's first files; then it is the first
// record left (a record unfolded from a run counts from the run's time).
class TraceRunOrigin {
 public:
  // A new run: the next record noted sets the origin.
  void Reset() { known_ = false; }
  // Each record of the run, in order.
  void Note(const TraceEvent& e) {
    if (known_) return;
    known_ = true;
    us_ = e.unfolded ? e.runStartUs : e.startUs;
  }
  // The origin set outright, for a record shown apart from its run.
  void Set(int64_t us) {
    known_ = true;
    us_ = us;
  }
  // Microseconds from the origin (from the time itself before any record).
  int64_t Since(int64_t us) const { return known_ ? us - us_ : 0; }

 private:
  bool known_ = false;
  int64_t us_ = 0;
};

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // A new run of the panel begins (its first file that was read).
  virtual void RunBegins(const TraceFileInfo& /*file*/) {}
  // A file's records follow: its header was read.
  virtual void FileBegins(const TraceFileInfo& /*file*/) {}
  // False stops the reading.
  virtual bool Event(const TraceEvent& event) = 0;
  // Something is missing here, in words.
  virtual void Gap(const std::string& /*what*/) {}
  // The run, or a file without a run, stops here; a gap unless the sink
  // says more.
  virtual void CutOff(const TraceCutOff& cut) { Gap(cut.what); }
  // False skips the records of a file (last: the last file read of its
  // run), for a sink that needs only some of them.
  virtual bool ReadsFile(const TraceFileInfo& /*file*/, bool /*last*/) { return true; }
};

// The header alone: false with error when the bytes are no trace of a
// version this reader reads (kTraceOldestVersion to kTraceVersion).
bool TraceReadHeader(const uint8_t* data, size_t size, const std::string& name, TraceFileInfo& info,
                     size_t& headerSize, std::string& error);

// Reads one file's bytes; false with error ("NAME: offset N: what") when
// it is damaged. info gets the header; end, when given, where the file
// stops (an empty file or a header cut short delivers nothing).
bool TraceReadBytes(const uint8_t* data, size_t size, const std::string& name, TraceFileInfo& info,
                    TraceSink& sink, std::string& error, TraceFileEnd* end = nullptr);

// Reads the files as one story: ordered by run (start time, process) and by
// their sequence in the run, whatever order they are given in. Names the
// gaps: files of a run that are missing (the ring removed them); a run
// without its end record is cut off (TraceSink::CutOff), and so is an empty
// file or one cut off in its header, after the runs. Each damaged or
// unreadable file adds a line to errors; a file that is cut off in its last
// record is damaged only when a later file of its run follows it. The
// number of files that could not be read in full.
int TraceReadFiles(const std::vector<std::string>& paths, TraceSink& sink, std::string& errors);

// The time of the k-th of the total records a run record from startUs for
// spanUs stands for: the run's time spread evenly over them (the k-th ends
// where the k+1-th starts).
int64_t TraceUnfoldedTime(int64_t startUs, int64_t spanUs, int64_t k, int64_t total);

// The entry point's name for a call's index; "entry point N" when unknown.
std::string TraceCallName(int64_t index);
// The index that TraceCallName names; false for a name it never gives.
bool TraceCallIndex(const std::string& name, int64_t& index);
// A kind's name in the export ("call", "box_open", ...).
const char* TraceKindName(uint8_t kind);
