#include "recorder/trace_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "trace_files.h"

namespace {

constexpr size_t kBufferWriteAt = 64 * 1024;
// The buffer is written out once it holds kBufferWriteAt bytes, so it has
// room for one more record of the largest size.
constexpr size_t kBufferRoom = kBufferWriteAt + TraceRecordBytesAtMost(kTraceMaxPayload);
constexpr uint64_t kMinFileBytes = 4096;
constexpr int kFilesInRing = 8;

int64_t MonotonicMicroseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// A record's kind, the size of its fields and their first three bytes (for
// a call, its entry point's number among them) in one number: records that
// differ in them, most of those compared, are told apart by it alone.
uint64_t KeyOf(uint8_t kind, const uint8_t* fields, size_t size) {
  uint64_t first = 0;
  switch (size) {
    default:
      first |= static_cast<uint64_t>(fields[2]) << 16;
      [[fallthrough]];
    case 2:
      first |= static_cast<uint64_t>(fields[1]) << 8;
      [[fallthrough]];
    case 1:
      first |= fields[0];
      [[fallthrough]];
    case 0:
      break;
  }
  return kind | first << 8 | static_cast<uint64_t>(size) << 32;
}

// One record as the writer is given it: the fields as encoded, in place.
struct Given {
  uint8_t kind = 0;
  int64_t startUs = 0;
  int64_t endUs = 0;
  const uint8_t* fields = nullptr;
  size_t size = 0;
  uint64_t key = 0;
};

// One record kept for the pattern detection: its own copy of the fields.
struct Kept {
  uint8_t kind = 0;
  int64_t startUs = 0;
  int64_t endUs = 0;
  size_t size = 0;
  uint64_t key = 0;
  uint8_t fields[kTraceMaxPayload];
};

// The same kind and fields; the times are not compared. The key has the
// kind, the size and the first bytes; the rest is compared a byte at a
// time, without a call for the few bytes of a record.
bool SameRecord(const Kept& a, const Given& b) {
  if (a.key != b.key) return false;
  for (size_t i = 3; i < b.size; ++i) {
    if (a.fields[i] != b.fields[i]) return false;
  }
  return true;
}

static_assert((kTraceMaxPeriod & (kTraceMaxPeriod - 1)) == 0, "the ring's index is masked");

struct Writer {
  bool active = false;
  int64_t (*clock)() = nullptr;
  TraceFolder folder;
  TraceHandle file = kTraceNoHandle;
  std::string fileName;
  uint64_t maxBytes = 0;
  uint64_t fileLimit = 0;
  uint64_t fileBytes = 0;
  uint32_t pid = 0;
  int64_t wallClock = 0;
  uint32_t sequence = 0;
  int64_t previousUs = 0;
  uint8_t buffer[kBufferRoom];
  size_t buffered = 0;

  // The last records seen (at most kTraceMaxPeriod), a ring: the oldest at
  // historyFirst, historySize of them.
  Kept history[kTraceMaxPeriod];
  unsigned historyFirst = 0;
  int historySize = 0;
  // A run being folded: the pattern is the `period` records that preceded
  // its first record, `position` of them repeated in the repetition under
  // way. While a run is folded, the last `period` records seen are always
  // the pattern turned by `position`: the pattern's next record is the
  // oldest of them, and the repetition under way is the last `position`.
  bool inRun = false;
  int period = 0;
  int position = 0;
  int64_t count = 0;
  int64_t runStartUs = 0;
  int64_t runEndUs = 0;

  void (*stopped)() = nullptr;
  bool exitHandler = false;
  bool holdWrites = false;  // a flush writes nothing out (TraceWriterHoldWrites)
};

Writer rec;

// The record seen back records ago: 1 is the last one, at most historySize.
const Kept& Seen(int back) {
  return rec.history[(rec.historyFirst + static_cast<unsigned>(rec.historySize - back)) &
                     (kTraceMaxPeriod - 1)];
}

// Closes what is open and tells the one who opened the writer.
void Stop() {
  rec.active = false;
  TraceFileClose(rec.file);
  TraceFolderClose(rec.folder);
  rec.buffered = 0;
  void (*stopped)() = rec.stopped;
  rec.stopped = nullptr;
  if (stopped != nullptr) stopped();
}

void Disable(const char* what, const std::string& why) {
  if (!rec.active) return;
  std::fprintf(stderr, "trovik: trace recording off: %s: %s\n", what, why.c_str());
  Stop();
}

void WriteOut() {
  if (!rec.active || rec.buffered == 0) return;
  std::string why;
  if (!TraceFileWrite(rec.file, rec.buffer, rec.buffered, why)) {
    Disable(rec.fileName.c_str(), why);
    return;
  }
  rec.fileBytes += rec.buffered;
  rec.buffered = 0;
}

// Appends one record to the buffer; nothing once a write has failed.
void Emit(uint8_t kind, int64_t startUs, int64_t endUs, const uint8_t* fields, size_t size) {
  if (!rec.active) return;
  rec.buffered +=
      TracePutRecord(rec.buffer + rec.buffered, kind, rec.previousUs, startUs, endUs, fields, size);
  rec.previousUs = TraceRecordNextBase(kind, startUs, endUs);
  if (rec.buffered >= kBufferWriteAt) WriteOut();
}

void EmitKept(const Kept& k) {
  Emit(k.kind, k.startUs, k.endUs, k.fields, k.size);
}

void CloseRun() {
  if (!rec.inRun) return;
  rec.inRun = false;
  if (rec.count > 0) {
    TraceFields f;
    TracePutRun(f, rec.period, rec.count);
    Emit(kTraceRun, rec.runStartUs, rec.runEndUs, f.Data(), f.Size());
  }
  // The repetition under way, which did not end, as the records it was.
  for (int back = rec.position; back >= 1; --back) EmitKept(Seen(back));
  rec.position = 0;
}

void Forget() {
  rec.historyFirst = 0;
  rec.historySize = 0;
}

void Remember(const Given& g) {
  Kept& k = rec.history[(rec.historyFirst + static_cast<unsigned>(rec.historySize)) &
                        (kTraceMaxPeriod - 1)];
  if (rec.historySize == kTraceMaxPeriod) {
    rec.historyFirst = (rec.historyFirst + 1) & (kTraceMaxPeriod - 1);
  } else {
    ++rec.historySize;
  }
  k.kind = g.kind;
  k.startUs = g.startUs;
  k.endUs = g.endUs;
  k.size = g.size;
  k.key = g.key;
  std::memcpy(k.fields, g.fields, g.size);
}

// Calls and sleeps: folded into a run when they repeat the last records.
void RecordRepeatable(const Given& g) {
  if (rec.inRun) {
    if (SameRecord(Seen(rec.period), g)) {
      if (++rec.position == rec.period) {
        ++rec.count;
        rec.runEndUs = g.endUs;
        rec.position = 0;
      }
      Remember(g);
      if ((rec.count + 1) * rec.period > kTraceMaxRunRecords) CloseRun();
      return;
    }
    CloseRun();
  }
  for (int p = 1; p <= rec.historySize; ++p) {
    if (!SameRecord(Seen(p), g)) continue;
    rec.inRun = true;
    rec.period = p;
    rec.count = 0;
    rec.runStartUs = g.startUs;
    rec.runEndUs = g.startUs;
    rec.position = 0;
    RecordRepeatable(g);
    return;
  }
  Emit(g.kind, g.startUs, g.endUs, g.fields, g.size);
  Remember(g);
}

bool IsTraceName(const char* name) {
  const size_t n = std::strlen(name);
  const size_t p = sizeof kTraceFilePrefix - 1;
  const size_t s = sizeof kTraceFileSuffix - 1;
  return n > p + s && std::strncmp(name, kTraceFilePrefix, p) == 0 &&
         std::strcmp(name + n - s, kTraceFileSuffix) == 0;
}

// Removes the oldest trace files until a new file of the file limit fits.
void KeepRingBounded() {
  std::vector<TraceRingFile> files = TraceFolderList(rec.folder, &IsTraceName);
  uint64_t total = 0;
  for (const TraceRingFile& f : files) total += f.size;
  // The names start with the run's start time: the oldest sort first.
  std::sort(files.begin(), files.end(),
            [](const TraceRingFile& a, const TraceRingFile& b) { return a.name < b.name; });
  for (const TraceRingFile& f : files) {
    if (total + rec.fileLimit <= rec.maxBytes) break;
    if (TraceFileRemove(rec.folder, f.name)) total -= f.size;
  }
}

bool StartFile() {
  KeepRingBounded();
  std::string name;
  // A run is keyed by its start second and the process. A second run that
  // one process starts within the same second (a host that records several
  // runs) takes the next free second as its key, so no run's file is taken
  // for another's; the files of one run keep their key.
  TraceCreate created = TraceCreate::kFailed;
  std::string why;
  for (int attempt = 0;; ++attempt) {
    name = TraceFileName(rec.wallClock, rec.pid, rec.sequence);
    rec.fileName = TraceFilePath(rec.folder, name.c_str());
    created = TraceFileCreate(rec.folder, name.c_str(), rec.file, why);
    if (created != TraceCreate::kExists || rec.sequence != 0 || attempt == 16) break;
    ++rec.wallClock;
  }
  if (created != TraceCreate::kCreated) {
    Disable(rec.fileName.c_str(), created == TraceCreate::kExists ? std::strerror(EEXIST) : why);
    return false;
  }
  rec.fileBytes = 0;
  const int64_t base = TraceWriterNow();
  // The buffer was written out before the file was started: the header fits.
  TracePutHeader(rec.buffer + rec.buffered,
                 TraceHeader{rec.pid, rec.wallClock, rec.sequence, base});
  rec.buffered += kTraceHeaderSize;
  rec.previousUs = base;
  Forget();
  return true;
}

void RotateIfFull() {
  if (rec.fileBytes + rec.buffered < rec.fileLimit) return;
  CloseRun();
  WriteOut();
  if (!rec.active) return;
  TraceFileClose(rec.file);
  ++rec.sequence;
  StartFile();
}

void AtExit() {
  if (rec.active) TraceWriterEnd(-1, 0);
}

}  // namespace

std::string TraceDefaultFolder() {
  std::string own;
  if (TraceGetEnvironment("TROVIK_TRACE_DIR", own) && !own.empty()) return own;
  return TraceStateFolder();
}

uint64_t TraceMaxBytesFromEnvironment() {
  std::string value;
  if (!TraceGetEnvironment("TROVIK_TRACE_MAX", value) || value.empty()) {
    return kTraceDefaultMaxBytes;
  }
  const char* text = value.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return kTraceDefaultMaxBytes;
  return v;
}

int64_t TraceWriterNow() {
  return rec.clock != nullptr ? rec.clock() : MonotonicMicroseconds();
}

void TraceWriterSetClock(int64_t (*clock)()) {
  rec.clock = clock;
}

bool TraceWriterActive() {
  return rec.active;
}

std::string TraceWriterCurrentFile() {
  return rec.active ? rec.fileName : std::string();
}

bool TraceWriterOpen(const std::string& folder, uint64_t maxBytes, void (*stopped)()) {
  if (rec.active) TraceWriterEnd(-1, 0);
  if (maxBytes == 0) return false;
  if (folder.empty()) {
    std::fprintf(stderr, "trovik: trace recording off: no state folder (%s is not set)\n",
                 kTraceStateVariable);
    return false;
  }
  rec.folder = TraceFolder{folder, kTraceNoHandle};
  std::string why;
  if (!TraceFolderOpen(rec.folder, why)) {
    std::fprintf(stderr, "trovik: trace recording off: %s: %s\n", folder.c_str(), why.c_str());
    return false;
  }
  rec.stopped = stopped;
  rec.maxBytes = maxBytes;
  rec.fileLimit = std::max<uint64_t>(maxBytes / kFilesInRing, kMinFileBytes);
  rec.pid = TraceProcessId();
  rec.wallClock = static_cast<int64_t>(std::time(nullptr));
  rec.sequence = 0;
  rec.buffered = 0;
  rec.inRun = false;
  rec.position = 0;
  rec.active = true;
  if (!StartFile()) return false;
  if (!rec.exitHandler) {
    rec.exitHandler = true;
    std::atexit(&AtExit);
  }
  const int64_t now = TraceWriterNow();
  TraceWriteStart(now, now, "trovik", static_cast<int64_t>(maxBytes));
  // The header and the start record are in the file from the start: a run
  // killed before anything else was written still leaves a trace of itself.
  TraceWriterFlush();
  return rec.active;
}

void TraceWriterRecord(TraceKind kind, int64_t startUs, int64_t endUs, const TraceFields& fields) {
  if (!rec.active) return;
  RotateIfFull();
  if (!rec.active) return;
  const Given g{kind,          startUs,       endUs,
                fields.Data(), fields.Size(), KeyOf(kind, fields.Data(), fields.Size())};
  const TraceKindInfo* info = TraceKindInfoOf(kind);
  if (info != nullptr && info->folds) {
    RecordRepeatable(g);
    return;
  }
  CloseRun();
  Forget();
  Emit(g.kind, g.startUs, g.endUs, g.fields, g.size);
}

void TraceWriterFlush() {
  if (!rec.active) return;
  CloseRun();
  if (!rec.holdWrites) WriteOut();
}

void TraceWriterHoldWrites(bool hold) {
  rec.holdWrites = hold;
}

void TraceWriterEnd(int exitCode, int signal) {
  if (!rec.active) return;
  const int64_t now = TraceWriterNow();
  TraceWriteEnd(now, now, exitCode, signal);
  TraceWriterFlush();
  WriteOut();
  if (!rec.active) return;
  Stop();
}
