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
constexpr uint64_t kMinFileBytes = 4096;
constexpr int kFilesInRing = 8;

int64_t MonotonicMicroseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// One record as the pattern detection sees it: the kind and the fields,
// without the times.
struct Logical {
  uint8_t kind = 0;
  std::string fields;
  int64_t startUs = 0;
  int64_t endUs = 0;
};

bool SameRecord(const Logical& a, const Logical& b) {
  return a.kind == b.kind && a.fields == b.fields;
}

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
  std::vector<uint8_t> buffer;

  // The last records seen (at most kTraceMaxPeriod), oldest first.
  std::vector<Logical> history;
  // A run being folded: the pattern is the `period` records that preceded
  // its first record; `pending` holds the records of the repetition under way.
  bool inRun = false;
  int period = 0;
  int position = 0;
  int64_t count = 0;
  int64_t runStartUs = 0;
  int64_t runEndUs = 0;
  std::vector<Logical> pattern;
  std::vector<Logical> pending;

  void (*stopped)() = nullptr;
  bool exitHandler = false;
  bool holdWrites = false;  // a flush writes nothing out (TraceWriterHoldWrites)
};

Writer rec;

// Closes what is open and tells the one who opened the writer.
void Stop() {
  rec.active = false;
  TraceFileClose(rec.file);
  TraceFolderClose(rec.folder);
  rec.buffer.clear();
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
  if (!rec.active || rec.buffer.empty()) return;
  std::string why;
  if (!TraceFileWrite(rec.file, rec.buffer.data(), rec.buffer.size(), why)) {
    Disable(rec.fileName.c_str(), why);
    return;
  }
  rec.fileBytes += rec.buffer.size();
  rec.buffer.clear();
}

// Appends one record to the buffer.
void Emit(uint8_t kind, int64_t startUs, int64_t endUs, const uint8_t* fields, size_t size) {
  rec.previousUs =
      TraceAppendRecord(rec.buffer, kind, rec.previousUs, startUs, endUs, fields, size);
  if (rec.buffer.size() >= kBufferWriteAt) WriteOut();
}

void EmitLogical(const Logical& l) {
  Emit(l.kind, l.startUs, l.endUs, reinterpret_cast<const uint8_t*>(l.fields.data()),
       l.fields.size());
}

void CloseRun() {
  if (!rec.inRun) return;
  rec.inRun = false;
  if (rec.count > 0) {
    TraceFields f;
    TracePutRun(f, rec.period, rec.count);
    Emit(kTraceRun, rec.runStartUs, rec.runEndUs, f.Data(), f.Size());
  }
  for (const Logical& l : rec.pending) EmitLogical(l);
  rec.pending.clear();
}

void Remember(const Logical& l) {
  if (rec.history.size() == static_cast<size_t>(kTraceMaxPeriod)) {
    rec.history.erase(rec.history.begin());
  }
  rec.history.push_back(l);
}

// Calls and sleeps: folded into a run when they repeat the last records.
void RecordRepeatable(Logical l) {
  if (rec.inRun) {
    if (SameRecord(l, rec.pattern[static_cast<size_t>(rec.position)])) {
      rec.pending.push_back(l);
      if (++rec.position == rec.period) {
        ++rec.count;
        rec.runEndUs = l.endUs;
        rec.position = 0;
        rec.pending.clear();
      }
      Remember(l);
      if ((rec.count + 1) * rec.period > kTraceMaxRunRecords) CloseRun();
      return;
    }
    CloseRun();
  }
  const int seen = static_cast<int>(rec.history.size());
  for (int p = 1; p <= seen; ++p) {
    if (!SameRecord(rec.history[static_cast<size_t>(seen - p)], l)) continue;
    rec.inRun = true;
    rec.period = p;
    rec.pattern.assign(rec.history.end() - p, rec.history.end());
    rec.count = 0;
    rec.runStartUs = l.startUs;
    rec.runEndUs = l.startUs;
    rec.position = 0;
    rec.pending.clear();
    RecordRepeatable(std::move(l));
    return;
  }
  EmitLogical(l);
  Remember(l);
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
  TraceAppendHeader(rec.buffer, TraceHeader{rec.pid, rec.wallClock, rec.sequence, base});
  rec.previousUs = base;
  rec.history.clear();
  return true;
}

void RotateIfFull() {
  if (rec.fileBytes + rec.buffer.size() < rec.fileLimit) return;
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
  rec.buffer.clear();
  rec.buffer.reserve(kBufferWriteAt + kTraceMaxPayload + 32);
  rec.inRun = false;
  rec.pending.clear();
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
  Logical l;
  l.kind = kind;
  l.fields.assign(reinterpret_cast<const char*>(fields.Data()), fields.Size());
  l.startUs = startUs;
  l.endUs = endUs;
  const TraceKindInfo* info = TraceKindInfoOf(kind);
  if (info != nullptr && info->folds) {
    RecordRepeatable(std::move(l));
    return;
  }
  CloseRun();
  rec.history.clear();
  EmitLogical(l);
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
