#include "trace/trace_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>

#include "robotlib/klv_api.h"

namespace {

const std::string kEmpty;

uint64_t ReadLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  bool Varint(uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos >= size) return false;
      const uint8_t b = data[pos++];
      if (shift == 63 && (b & 0x7E) != 0) return false;
      out |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
};

// The fields of a kind: at least its listed ones, with their tags, and no
// more unless the call's parameters follow them.
bool HasShape(const TraceEvent& e) {
  const TraceKindInfo* info = TraceKindInfoOf(e.kind);
  const size_t n = info->fieldCount;
  if (e.fields.size() < n || (!info->params && e.fields.size() != n)) return false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t tag = e.fields[i].tag;
    if (info->fields[i].type == kTraceFieldText) {
      if (tag != kTagText && tag != kTagNullText) return false;
    } else if (tag != kTagInt) {
      return false;
    }
  }
  return true;
}

std::string At(const std::string& name, uint64_t offset, const char* what) {
  char text[64];
  std::snprintf(text, sizeof text, ": offset %llu: ", static_cast<unsigned long long>(offset));
  return name + text + what;
}

// kEmpty or kInHeader when the bytes are the start of a header that stops
// short (the file was being written); kWhole otherwise: a whole header, or
// bytes that are no header at all.
TraceStop HeaderStop(const uint8_t* data, size_t size) {
  if (size == 0) return TraceStop::kEmpty;
  if (std::memcmp(data, kTraceMagic, std::min(size, sizeof kTraceMagic)) != 0) {
    return TraceStop::kWhole;
  }
  if (size < 12) return TraceStop::kInHeader;
  if (TraceKindLastOf(static_cast<uint16_t>(ReadLE(data + 8, 2))) == 0) return TraceStop::kWhole;
  const uint64_t headerSize = ReadLE(data + 10, 2);
  // Every version has the one header size: any other is damage, said by
  // TraceReadHeader, not a header still being written.
  return headerSize == kTraceHeaderSize && size < headerSize ? TraceStop::kInHeader
                                                             : TraceStop::kWhole;
}

// The last repeatable records, as the recorder keeps them, in slots that
// keep their storage from one record to the next.
class History {
 public:
  void Clear() { first_ = size_ = 0; }
  int Size() const { return size_; }
  void Push(const TraceEvent& e) {
    if (size_ == kTraceMaxPeriod) {
      slots_[first_] = e;
      first_ = (first_ + 1) % kTraceMaxPeriod;
    } else {
      slots_[(first_ + size_) % kTraceMaxPeriod] = e;
      ++size_;
    }
  }
  // The i-th of the last n records, 0 for the oldest of them.
  const TraceEvent& Last(int n, int i) const {
    return slots_[(first_ + size_ - n + i) % kTraceMaxPeriod];
  }

 private:
  TraceEvent slots_[kTraceMaxPeriod];
  int first_ = 0;  // the oldest
  int size_ = 0;
};

// What a path is when it is neither a file nor a pipe; null otherwise (and
// for a path that cannot be looked at: opening it says why).
const char* NotAFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(fs::path(path), error);
  if (error) return nullptr;
  switch (status.type()) {
    case fs::file_type::directory:
      return "a folder with no trace files";
    case fs::file_type::character:
      return "a character device";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return nullptr;
  }
}

}  // namespace

const std::string& TraceEvent::Text(size_t i) const {
  return i < fields.size() ? fields[i].text : kEmpty;
}

int64_t TraceUnfoldedTime(int64_t startUs, int64_t spanUs, int64_t k, int64_t total) {
  return startUs + static_cast<int64_t>(static_cast<double>(spanUs) * k / total);
}

std::string TraceCallName(int64_t index) {
  if (index >= 0 && index < kKlvEntryPointCount) return kKlvEntryPointNames[index];
  return "entry point " + std::to_string(index);
}

bool TraceCallIndex(const std::string& name, int64_t& index) {
  if (name.find('\0') != std::string::npos) return false;
  const int known = KlvEntryPointIndex(name.c_str());
  if (known >= 0) {
    index = known;
    return true;
  }
  const std::string prefix = "entry point ";
  if (name.rfind(prefix, 0) != 0) return false;
  const char* first = name.data() + prefix.size();
  const char* last = name.data() + name.size();
  const std::from_chars_result r = std::from_chars(first, last, index);
  // Only the form TraceCallName writes: no sign but '-', no leading zeros,
  // no index that has a name.
  return r.ec == std::errc() && r.ptr == last && TraceCallName(index) == name;
}

const char* TraceKindName(uint8_t kind) {
  const TraceKindInfo* info = TraceKindInfoOf(kind);
  return info != nullptr ? info->name : "unknown";
}

bool TraceReadHeader(const uint8_t* data, size_t size, const std::string& name, TraceFileInfo& info,
                     size_t& headerSize, std::string& error) {
  info = TraceFileInfo{};
  info.name = name;
  if (size < sizeof kTraceMagic || std::memcmp(data, kTraceMagic, sizeof kTraceMagic) != 0) {
    error = At(name, 0, "not a trace file (no trace magic)");
    return false;
  }
  if (size < 12) {
    error = At(name, size, "truncated header");
    return false;
  }
  const uint64_t version = ReadLE(data + 8, 2);
  headerSize = static_cast<size_t>(ReadLE(data + 10, 2));
  if (TraceKindLastOf(static_cast<uint16_t>(version)) == 0) {
    error =
        At(name, 8,
           ("trace format version " + std::to_string(version) + ", this reader reads versions " +
            std::to_string(kTraceOldestVersion) + " to " + std::to_string(kTraceVersion))
               .c_str());
    return false;
  }
  info.version = static_cast<uint16_t>(version);
  if (headerSize != kTraceHeaderSize) {
    error = At(name, 10,
               ("header size " + std::to_string(headerSize) + ", expected " +
                std::to_string(kTraceHeaderSize))
                   .c_str());
    return false;
  }
  if (size < headerSize) {
    error = At(name, size, "truncated header");
    return false;
  }
  info.version = static_cast<uint16_t>(version);
  info.headerSize = static_cast<uint16_t>(headerSize);
  info.pid = static_cast<uint32_t>(ReadLE(data + 12, 4));
  info.wallClock = static_cast<int64_t>(ReadLE(data + 16, 8));
  info.sequence = static_cast<uint32_t>(ReadLE(data + 24, 4));
  info.baseUs = static_cast<int64_t>(ReadLE(data + 28, 8));
  return true;
}

bool TraceReadBytes(const uint8_t* data, size_t size, const std::string& name, TraceFileInfo& info,
                    TraceSink& sink, std::string& error, TraceFileEnd* end) {
  TraceFileEnd ignored;
  if (end == nullptr) end = &ignored;
  *end = TraceFileEnd{};
  end->stop = HeaderStop(data, size);
  if (end->stop != TraceStop::kWhole) {
    info = TraceFileInfo{};
    info.name = name;
    return true;
  }
  size_t headerSize = 0;
  if (!TraceReadHeader(data, size, name, info, headerSize, error)) return false;
  sink.FileBegins(info);
  Cursor c{data, size, headerSize};
  int64_t previous = info.baseUs;
  History history;
  // The records a run record stands for, handed out in turn with their
  // times: no copy of a record's fields for each of them.
  std::vector<TraceEvent> pattern;
  TraceEvent e;
  const uint8_t kindLast = TraceKindLastOf(info.version);
  // The end record is a run's last: nothing follows it.
  bool ended = false;
  uint64_t endOffset = 0;
  while (c.pos < size) {
    const uint64_t offset = c.pos;
    if (ended) {
      error = At(name, endOffset, "an end record before the run's last record");
      return false;
    }
    const uint8_t kind = data[c.pos++];
    if (kind == 0 || kind > kindLast) {
      error = At(name, offset, ("unknown record kind " + std::to_string(kind)).c_str());
      return false;
    }
    // A file that stops inside a record's length or payload was being
    // written when it was read, or when the panel was killed.
    uint64_t length = 0;
    if (!c.Varint(length)) {
      if (c.pos < size) {
        error = At(name, offset, "impossible record length");
        return false;
      }
      end->stop = TraceStop::kInRecord;
      end->offset = offset;
      return true;
    }
    if (length > kTraceMaxPayload) {
      error = At(name, offset, ("impossible record length " + std::to_string(length)).c_str());
      return false;
    }
    if (length > size - c.pos) {
      end->stop = TraceStop::kInRecord;
      end->offset = offset;
      return true;
    }
    Cursor p{data + c.pos, static_cast<size_t>(length)};
    c.pos += length;
    uint64_t dt = 0;
    uint64_t duration = 0;
    if (!p.Varint(dt) || !p.Varint(duration)) {
      error = At(name, offset, "record without its times");
      return false;
    }
    int64_t start = 0;
    int64_t end = 0;
    if (duration > (1ull << 62) || __builtin_add_overflow(previous, TraceUnzigzag(dt), &start) ||
        __builtin_add_overflow(start, static_cast<int64_t>(duration), &end)) {
      error = At(name, offset, "time out of range");
      return false;
    }
    e.kind = kind;
    e.startUs = start;
    e.endUs = end;
    e.unfolded = false;
    e.offset = offset;
    // The fields go into the event's fields of the record before, which
    // keep their storage.
    size_t fields = 0;
    while (p.pos < p.size) {
      if (fields == e.fields.size()) e.fields.emplace_back();
      TraceField& f = e.fields[fields++];
      f.tag = p.data[p.pos++];
      f.number = 0;
      f.text.clear();
      uint64_t v = 0;
      if (f.tag == kTagInt || f.tag == kTagOutInt) {
        if (!p.Varint(v)) {
          error = At(name, offset, "field cut short");
          return false;
        }
        f.number = TraceUnzigzag(v);
      } else if (f.tag == kTagText || f.tag == kTagOutText) {
        if (!p.Varint(v) || v > kTraceMaxText || v > p.size - p.pos) {
          error = At(name, offset, "text of an impossible length");
          return false;
        }
        f.text.assign(reinterpret_cast<const char*>(p.data + p.pos), static_cast<size_t>(v));
        p.pos += v;
      } else if (f.tag != kTagNullOut && f.tag != kTagNullText) {
        error = At(name, offset, ("unknown field tag " + std::to_string(f.tag)).c_str());
        return false;
      }
    }
    e.fields.resize(fields);
    if (!HasShape(e)) {
      error =
          At(name, offset,
             ("a " + std::string(TraceKindName(kind)) + " record with the wrong fields").c_str());
      return false;
    }
    if (kind == kTraceRun) {
      const TraceRunRecord run = e.AsRun();
      const int64_t period = run.period;
      const int64_t count = run.count;
      if (period < 1 || period > history.Size() || count < 1 ||
          count > kTraceMaxRunRecords / period) {
        error = At(name, offset, "a run of an impossible size");
        return false;
      }
      // No more records than the recorder can write in the run's time.
      const int64_t total = period * count;
      if (static_cast<uint64_t>(total - 1) / kTraceMaxRecordsPerUs > duration) {
        error = At(name, offset,
                   ("a run of " + std::to_string(total) + " records in " +
                    std::to_string(duration) + " us: more than its time can hold")
                       .c_str());
        return false;
      }
      previous = end;
      if (pattern.size() < static_cast<size_t>(period)) pattern.resize(static_cast<size_t>(period));
      for (int j = 0; j < period; ++j)
        pattern[static_cast<size_t>(j)] = history.Last(static_cast<int>(period), j);
      const int64_t span = end - start;
      for (int64_t k = 0; k < total; ++k) {
        TraceEvent& copy = pattern[static_cast<size_t>(k % period)];
        copy.startUs = TraceUnfoldedTime(start, span, k, total);
        copy.endUs = TraceUnfoldedTime(start, span, k + 1, total);
        copy.unfolded = true;
        copy.runStartUs = start;
        copy.runEndUs = end;
        copy.runPeriod = period;
        copy.runCount = count;
        copy.runIndex = k;
        copy.offset = offset;
        if (!sink.Event(copy)) return true;
      }
      // The history the recorder kept: the pattern, repeated.
      for (int64_t k = std::max<int64_t>(0, total - kTraceMaxPeriod); k < total; ++k) {
        history.Push(pattern[static_cast<size_t>(k % period)]);
      }
      continue;
    }
    previous = start;
    if (kind == kTraceEnd) {
      ended = true;
      endOffset = offset;
    }
    if (TraceKindInfoOf(kind)->folds) {
      history.Push(e);
    } else {
      history.Clear();
    }
    if (!sink.Event(e)) return true;
  }
  return true;
}

int TraceReadFiles(const std::vector<std::string>& paths, TraceSink& sink, std::string& errors) {
  struct File {
    std::string path;
    std::unique_ptr<uint8_t[]> bytes;  // not zeroed before they are read
    size_t size = 0;
    TraceFileInfo info;
    bool header = false;
  };
  std::vector<File> files;
  // Files that stop before their header is whole, said after the runs.
  std::vector<std::string> unheaded;
  int failed = 0;
  for (const std::string& path : paths) {
    File f;
    f.path = path;
    // Only a file or a pipe holds a trace: a device would be read as an
    // empty run (or without end), a folder is none.
    if (const char* what = NotAFile(path)) {
      errors += path + ": not a trace file (" + what + ")\n";
      ++failed;
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      errors += path + ": cannot open\n";
      ++failed;
      continue;
    }
    // At once, not byte by byte; a stream without an end to seek (a pipe)
    // byte by byte.
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    in.seekg(0, std::ios::beg);
    if (length >= 0 && in) {
      // A file larger than the memory there is: named, not thrown.
      f.bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length) + 1]);
      if (f.bytes == nullptr) {
        errors += path + ": not read: " + std::to_string(length) + " bytes, more than the memory\n";
        ++failed;
        continue;
      }
      in.read(reinterpret_cast<char*>(f.bytes.get()), length);
      f.size = static_cast<size_t>(in.gcount());
    } else {
      in.clear();
      const std::vector<char> read((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
      f.bytes.reset(new uint8_t[read.size() + 1]);
      std::copy(read.begin(), read.end(), f.bytes.get());
      f.size = read.size();
    }
    const TraceStop stop = HeaderStop(f.bytes.get(), f.size);
    if (stop == TraceStop::kEmpty) {
      unheaded.push_back(path + ": empty (nothing was recorded)");
      continue;
    }
    if (stop == TraceStop::kInHeader) {
      unheaded.push_back(path +
                         ": cut off (the panel was killed or is still running) in its header: "
                         "nothing was recorded");
      continue;
    }
    size_t headerSize = 0;
    std::string error;
    if (!TraceReadHeader(f.bytes.get(), f.size, path, f.info, headerSize, error)) {
      errors += error + "\n";
      ++failed;
      continue;
    }
    files.push_back(std::move(f));
  }
  std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) {
    if (a.info.wallClock != b.info.wallClock) return a.info.wallClock < b.info.wallClock;
    if (a.info.pid != b.info.pid) return a.info.pid < b.info.pid;
    return a.info.sequence < b.info.sequence;
  });

  // Notes whether the run's last file ended with its end record, and what
  // the run holds.
  struct Watch : TraceSink {
    TraceSink& inner;
    bool ended = false;
    uint64_t records = 0;
    int64_t lastUs = 0;
    // The run's end record, once read (a later file of the run must not
    // follow it), and whether one did.
    bool runEnded = false;
    std::string endFile;
    uint64_t endOffset = 0;
    bool endBefore = false;
    std::string file;  // the file being read
    explicit Watch(TraceSink& s) : inner(s) {}
    void FileBegins(const TraceFileInfo& info) override { inner.FileBegins(info); }
    bool Event(const TraceEvent& e) override {
      if (runEnded) {
        endBefore = true;
        return false;
      }
      if (e.kind == kTraceEnd) {
        runEnded = true;
        endFile = file;
        endOffset = e.offset;
      }
      ended = e.kind == kTraceEnd;
      ++records;
      lastUs = e.startUs;
      return inner.Event(e);
    }
  } watch(sink);

  for (size_t i = 0; i < files.size(); ++i) {
    File& f = files[i];
    const bool first = i == 0 || files[i - 1].info.wallClock != f.info.wallClock ||
                       files[i - 1].info.pid != f.info.pid;
    const bool last = i + 1 == files.size() || files[i + 1].info.wallClock != f.info.wallClock ||
                      files[i + 1].info.pid != f.info.pid;
    if (first) {
      watch.records = 0;
      watch.runEnded = false;
      sink.RunBegins(f.info);
      if (f.info.sequence != 0) {
        sink.Gap("the run's first " + std::to_string(f.info.sequence) +
                 " file(s) are missing (removed from the ring): it starts in " + f.path);
      }
    } else {
      const uint32_t expected = files[i - 1].info.sequence + 1;
      if (f.info.sequence == files[i - 1].info.sequence) {
        errors += f.path + ": the same part of the run as " + files[i - 1].path + "\n";
        ++failed;
        continue;
      }
      if (f.info.sequence != expected) {
        sink.Gap(std::to_string(f.info.sequence - expected) + " file(s) missing before " + f.path);
      }
    }
    if (!sink.ReadsFile(f.info, last)) continue;
    watch.ended = false;
    watch.file = f.path;
    watch.endBefore = false;
    TraceFileInfo info;
    std::string error;
    TraceFileEnd end;
    if (!TraceReadBytes(f.bytes.get(), f.size, f.path, info, watch, error, &end)) {
      errors += error + "\n";
      ++failed;
      sink.Gap("the rest of " + f.path + " is damaged");
    } else if (watch.endBefore) {
      errors +=
          At(watch.endFile, watch.endOffset, "an end record before the run's last record") + "\n";
      ++failed;
      sink.Gap("the rest of " + f.path + " is damaged");
      watch.ended = true;  // the run has its end, misplaced: said once
    } else if (end.stop == TraceStop::kInRecord && !last) {
      // Only the file being written can stop inside a record.
      errors += At(f.path, end.offset, "truncated record") + "\n";
      ++failed;
      sink.Gap("the rest of " + f.path + " is damaged");
    }
    if (last && !watch.ended) {
      TraceCutOff cut;
      cut.what =
          "cut off (the panel was killed or is still running): " + std::to_string(watch.records) +
          " record(s) and no end record; " + f.path;
      if (end.stop == TraceStop::kInRecord) {
        cut.what += " stops in the middle of a record at offset " + std::to_string(end.offset);
      } else {
        cut.what += " stops after its last whole record";
      }
      cut.timed = watch.records > 0;
      cut.lastUs = watch.lastUs;
      sink.CutOff(cut);
    }
  }
  for (const std::string& what : unheaded) sink.CutOff(TraceCutOff{what, false, 0});
  return failed;
}
