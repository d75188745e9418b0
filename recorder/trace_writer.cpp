#include "recorder/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/observer.h"
#include "platform/vcl.h"

namespace {

constexpr size_t kBufferWriteAt = 64 * 1024;
constexpr uint64_t kMinFileBytes = 4096;
constexpr int kFilesInRing = 8;
constexpr DWORD kFlushSleepMs = 500;
const char kFilePrefix[] = "trovik-";
const char kFileSuffix[] = ".trace";

int64_t MonotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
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

class Observer : public PlatformObserver {
 public:
  void BoxOpening(const char* text, const char* caption, UINT style) override;
  void BoxClosed(int answer) override;
  void SleepBegins(DWORD milliseconds) override;
  void SleepEnded(DWORD milliseconds) override;
  void CaptionChanged(const TControl& control) override;
  void VisibilityChanged(const TControl& control) override;

  int64_t boxOpenedUs = 0;
  int64_t sleepBeganUs = 0;
};

struct Recorder {
  bool active = false;
  int64_t (*clock)() = nullptr;
  int dir = -1;
  int file = -1;
  std::string folder;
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

  Observer observer;
  bool exitHandler = false;
};

Recorder rec;

void Disable(const char* what, int error) {
  if (!rec.active) return;
  std::fprintf(stderr, "trovik: trace recording off: %s: %s\n", what, std::strerror(error));
  rec.active = false;
  if (rec.file >= 0) close(rec.file);
  if (rec.dir >= 0) close(rec.dir);
  rec.file = rec.dir = -1;
  rec.buffer.clear();
  RemovePlatformObserver(&rec.observer);
}

void WriteOut() {
  if (!rec.active || rec.buffer.empty()) return;
  size_t done = 0;
  while (done < rec.buffer.size()) {
    const ssize_t n = write(rec.file, rec.buffer.data() + done, rec.buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Disable(rec.fileName.c_str(), n < 0 ? errno : ENOSPC);
      return;
    }
    done += static_cast<size_t>(n);
  }
  rec.fileBytes += done;
  rec.buffer.clear();
}

void Put(uint64_t v) {
  uint8_t bytes[10];
  const size_t n = TracePutVarint(bytes, v);
  rec.buffer.insert(rec.buffer.end(), bytes, bytes + n);
}

void PutLE(uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) rec.buffer.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Appends one record to the buffer.
void Emit(uint8_t kind, int64_t startUs, int64_t endUs, const uint8_t* fields, size_t size) {
  uint8_t head[20];
  size_t headSize = TracePutVarint(head, TraceZigzag(startUs - rec.previousUs));
  headSize +=
      TracePutVarint(head + headSize, static_cast<uint64_t>(std::max<int64_t>(0, endUs - startUs)));
  rec.buffer.push_back(kind);
  Put(headSize + size);
  rec.buffer.insert(rec.buffer.end(), head, head + headSize);
  rec.buffer.insert(rec.buffer.end(), fields, fields + size);
  rec.previousUs = kind == kTraceRun ? std::max(startUs, endUs) : startUs;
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
    f.Int(rec.period);
    f.Int(rec.count);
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

struct RingFile {
  std::string name;
  uint64_t size;
};

bool IsTraceName(const char* name) {
  const size_t n = std::strlen(name);
  const size_t p = sizeof kFilePrefix - 1;
  const size_t s = sizeof kFileSuffix - 1;
  return n > p + s && std::strncmp(name, kFilePrefix, p) == 0 &&
         std::strcmp(name + n - s, kFileSuffix) == 0;
}

// Removes the oldest trace files until a new file of the file limit fits.
void KeepRingBounded() {
  const int copy = dup(rec.dir);
  if (copy < 0) return;
  DIR* d = fdopendir(copy);
  if (d == nullptr) {
    close(copy);
    return;
  }
  // The copy shares the folder's read position with earlier listings.
  rewinddir(d);
  std::vector<RingFile> files;
  uint64_t total = 0;
  while (dirent* e = readdir(d)) {
    if (!IsTraceName(e->d_name)) continue;
    struct stat st {};
    if (fstatat(rec.dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    files.push_back({e->d_name, static_cast<uint64_t>(st.st_size)});
    total += static_cast<uint64_t>(st.st_size);
  }
  closedir(d);
  // The names start with the run's start time: the oldest sort first.
  std::sort(files.begin(), files.end(),
            [](const RingFile& a, const RingFile& b) { return a.name < b.name; });
  for (const RingFile& f : files) {
    if (total + rec.fileLimit <= rec.maxBytes) break;
    if (unlinkat(rec.dir, f.name.c_str(), 0) == 0) total -= f.size;
  }
}

bool StartFile() {
  KeepRingBounded();
  char name[96];
  // A run is keyed by its start second and the process. A second run that
  // one process starts within the same second (a host that records several
  // runs) takes the next free second as its key, so no run's file is taken
  // for another's; the files of one run keep their key.
  for (int attempt = 0;; ++attempt) {
    std::snprintf(name, sizeof name, "%s%010lld-%07u-%06u%s", kFilePrefix,
                  static_cast<long long>(rec.wallClock), rec.pid, rec.sequence, kFileSuffix);
    rec.fileName = rec.folder + "/" + name;
    rec.file = openat(rec.dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (rec.file >= 0 || errno != EEXIST || rec.sequence != 0 || attempt == 16) break;
    ++rec.wallClock;
  }
  if (rec.file < 0) {
    Disable(rec.fileName.c_str(), errno);
    return false;
  }
  rec.fileBytes = 0;
  const int64_t base = RecorderNow();
  rec.buffer.insert(rec.buffer.end(), kTraceMagic, kTraceMagic + sizeof kTraceMagic);
  PutLE(kTraceVersion, 2);
  PutLE(kTraceHeaderSize, 2);
  PutLE(rec.pid, 4);
  PutLE(static_cast<uint64_t>(rec.wallClock), 8);
  PutLE(rec.sequence, 4);
  PutLE(static_cast<uint64_t>(base), 8);
  rec.previousUs = base;
  rec.history.clear();
  return true;
}

void RotateIfFull() {
  if (rec.fileBytes + rec.buffer.size() < rec.fileLimit) return;
  CloseRun();
  WriteOut();
  if (!rec.active) return;
  close(rec.file);
  rec.file = -1;
  ++rec.sequence;
  StartFile();
}

void AtExit() {
  if (rec.active) RecorderEnd(-1, 0);
}

// Makes every missing folder of path with mode 0700.
void MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
  }
}

void Observer::BoxOpening(const char* text, const char* caption, UINT style) {
  if (!rec.active) return;
  boxOpenedUs = RecorderNow();
  TraceFields f;
  f.Text(text);
  f.Text(caption);
  f.Int(style);
  RecorderRecord(kTraceBoxOpen, boxOpenedUs, boxOpenedUs, f);
  RecorderFlush();
}

void Observer::BoxClosed(int answer) {
  if (!rec.active) return;
  TraceFields f;
  f.Int(answer);
  RecorderRecord(kTraceBoxClose, boxOpenedUs, RecorderNow(), f);
}

void Observer::SleepBegins(DWORD milliseconds) {
  if (!rec.active) return;
  if (milliseconds >= kFlushSleepMs) RecorderFlush();
  sleepBeganUs = RecorderNow();
}

void Observer::SleepEnded(DWORD milliseconds) {
  if (!rec.active) return;
  TraceFields f;
  f.Int(milliseconds);
  RecorderRecord(kTraceSleep, sleepBeganUs, RecorderNow(), f);
}

void Observer::CaptionChanged(const TControl& control) {
  if (!rec.active) return;
  TraceFields f;
  f.Text(control.Name().c_str());
  f.Text(control.Caption().c_str());
  const int64_t now = RecorderNow();
  RecorderRecord(kTraceCaption, now, now, f);
}

void Observer::VisibilityChanged(const TControl& control) {
  if (!rec.active) return;
  TraceFields f;
  f.Text(control.Name().c_str());
  f.Int(control.Visible() ? 1 : 0);
  const int64_t now = RecorderNow();
  RecorderRecord(kTraceVisible, now, now, f);
}

}  // namespace

void TraceFields::Put(uint8_t tag, const char* text, size_t length) {
  length = std::min<size_t>(length, kTraceMaxText);
  if (size_ + 11 + length > sizeof data_) length = 0;
  if (size_ + 11 > sizeof data_) return;
  data_[size_++] = tag;
  size_ += TracePutVarint(data_ + size_, length);
  if (length > 0) std::memcpy(data_ + size_, text, length);
  size_ += length;
}

void TraceFields::Int(int64_t v) {
  if (size_ + 11 > sizeof data_) return;
  data_[size_++] = kTagInt;
  size_ += TracePutVarint(data_ + size_, TraceZigzag(v));
}

void TraceFields::OutInt(const int32_t* p) {
  if (size_ + 11 > sizeof data_) return;
  if (p == nullptr) {
    data_[size_++] = kTagNullOut;
    return;
  }
  data_[size_++] = kTagOutInt;
  size_ += TracePutVarint(data_ + size_, TraceZigzag(*p));
}

void TraceFields::Text(const char* text) {
  if (text == nullptr) {
    if (size_ + 1 <= sizeof data_) data_[size_++] = kTagNullText;
    return;
  }
  Put(kTagText, text, std::strlen(text));
}

void TraceFields::OutText(const char* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) {
    if (size_ + 1 <= sizeof data_) data_[size_++] = kTagNullText;
    return;
  }
  Put(kTagOutText, buffer, strnlen(buffer, static_cast<size_t>(capacity)));
}

std::string TraceDefaultFolder() {
  const char* own = std::getenv("TROVIK_TRACE_DIR");
  if (own != nullptr && own[0] != '\0') return own;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/trovik";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/trovik";
  return std::string();
}

uint64_t TraceMaxBytesFromEnvironment() {
  const char* text = std::getenv("TROVIK_TRACE_MAX");
  if (text == nullptr || text[0] == '\0') return kTraceDefaultMaxBytes;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return kTraceDefaultMaxBytes;
  return v;
}

int64_t RecorderNow() {
  return rec.clock != nullptr ? rec.clock() : MonotonicMicroseconds();
}

void RecorderSetClock(int64_t (*clock)()) {
  rec.clock = clock;
}

bool RecorderActive() {
  return rec.active;
}

std::string RecorderCurrentFile() {
  return rec.active ? rec.fileName : std::string();
}

bool RecorderOpen(const std::string& folder, uint64_t maxBytes) {
  if (rec.active) RecorderEnd(-1, 0);
  if (maxBytes == 0) return false;
  if (folder.empty()) {
    std::fputs("trovik: trace recording off: no state folder (HOME is not set)\n", stderr);
    return false;
  }
  MakeFolders(folder);
  rec.dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (rec.dir < 0 || fstat(rec.dir, &st) != 0 || st.st_uid != geteuid()) {
    const int error = rec.dir < 0 ? errno : EPERM;
    if (rec.dir >= 0) close(rec.dir);
    rec.dir = -1;
    std::fprintf(stderr, "trovik: trace recording off: %s: %s\n", folder.c_str(),
                 std::strerror(error));
    return false;
  }
  if ((st.st_mode & 077) != 0) fchmod(rec.dir, 0700);
  rec.folder = folder;
  rec.maxBytes = maxBytes;
  rec.fileLimit = std::max<uint64_t>(maxBytes / kFilesInRing, kMinFileBytes);
  rec.pid = static_cast<uint32_t>(getpid());
  rec.wallClock = static_cast<int64_t>(std::time(nullptr));
  rec.sequence = 0;
  rec.buffer.clear();
  rec.buffer.reserve(kBufferWriteAt + kTraceMaxPayload + 32);
  rec.inRun = false;
  rec.pending.clear();
  rec.active = true;
  if (!StartFile()) return false;
  AddPlatformObserver(&rec.observer);
  if (!rec.exitHandler) {
    rec.exitHandler = true;
    std::atexit(&AtExit);
  }
  TraceFields f;
  f.Text("trovik");
  f.Int(static_cast<int64_t>(maxBytes));
  const int64_t now = RecorderNow();
  RecorderRecord(kTraceStart, now, now, f);
  return rec.active;
}

bool RecorderOpenFromEnvironment() {
  const uint64_t maxBytes = TraceMaxBytesFromEnvironment();
  if (maxBytes == 0) return false;
  return RecorderOpen(TraceDefaultFolder(), maxBytes);
}

void RecorderRecord(TraceKind kind, int64_t startUs, int64_t endUs, const TraceFields& fields) {
  if (!rec.active) return;
  RotateIfFull();
  if (!rec.active) return;
  Logical l;
  l.kind = kind;
  l.fields.assign(reinterpret_cast<const char*>(fields.Data()), fields.Size());
  l.startUs = startUs;
  l.endUs = endUs;
  if (kind == kTraceCall || kind == kTraceSleep) {
    RecordRepeatable(std::move(l));
    return;
  }
  CloseRun();
  rec.history.clear();
  EmitLogical(l);
}

void RecorderFlush() {
  if (!rec.active) return;
  CloseRun();
  WriteOut();
}

void RecorderEnd(int exitCode, int signal) {
  if (!rec.active) return;
  TraceFields f;
  f.Int(exitCode);
  f.Int(signal);
  const int64_t now = RecorderNow();
  RecorderRecord(kTraceEnd, now, now, f);
  RecorderFlush();
  if (!rec.active) return;
  RemovePlatformObserver(&rec.observer);
  close(rec.file);
  close(rec.dir);
  rec.file = rec.dir = -1;
  rec.active = false;
}

void RecordLibrary(const char* fileName, const char* path, int32_t version, int32_t expected,
                   int answer, int32_t status) {
  if (!rec.active) return;
  TraceFields f;
  f.Text(fileName);
  f.Text(path);
  f.Int(version);
  f.Int(expected);
  f.Int(answer);
  f.Int(status);
  const int64_t now = RecorderNow();
  RecorderRecord(kTraceLibrary, now, now, f);
}
