// Helpers of the recorder tests: a private folder for the traces, reading
// back every record of it, the bytes of hand-made trace files and setting
// the environment. The same on every system.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "recorder/trace_format.h"
#include "trace/trace_reader.h"

// A fresh folder under the system's temporary folder, removed with its
// files at the end.
class TempFolder {
 public:
  TempFolder() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path.empty() && !error; ++attempt) {
      const fs::path p = base / ("trovik-recorder-test-" + std::to_string(random()));
      if (fs::create_directory(p, error)) path = p.string();
    }
  }
  ~TempFolder() {
    std::error_code error;
    if (!path.empty()) std::filesystem::remove_all(path, error);
  }
  std::string path;

  // The entries of the folder (or of its sub folder), sorted.
  std::vector<std::string> Files(const std::string& sub = "") const {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    const fs::path where = sub.empty() ? fs::path(path) : fs::path(path) / sub;
    std::error_code error;
    for (fs::directory_iterator e(where, error); !error && e != fs::directory_iterator();
         e.increment(error)) {
      names.push_back(e->path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Sets name to value, or removes it for null. (On Windows a variable set to
// nothing is removed.)
inline void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Keeps the variables' values and puts them back at the end.
class SavedEnvironment {
 public:
  explicit SavedEnvironment(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& n : names_) {
      const char* v = std::getenv(n.c_str());
      set_.push_back(v != nullptr);
      values_.push_back(v != nullptr ? v : "");
    }
  }
  ~SavedEnvironment() {
    for (size_t i = 0; i < names_.size(); ++i) {
      SetEnvironment(names_[i].c_str(), set_[i] ? values_[i].c_str() : nullptr);
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<bool> set_;
  std::vector<std::string> values_;
};

// Collects every record and gap.
struct CollectSink : TraceSink {
  std::vector<TraceEvent> events;
  std::vector<std::string> gaps;
  int runs = 0;
  void RunBegins(const TraceFileInfo&) override { ++runs; }
  bool Event(const TraceEvent& e) override {
    events.push_back(e);
    return true;
  }
  void Gap(const std::string& what) override { gaps.push_back(what); }
};

// Every record and gap of the traces in a folder; the reader's errors in
// errors when given.
inline CollectSink ReadAll(const TempFolder& folder, std::string* errors = nullptr) {
  CollectSink sink;
  std::string e;
  TraceReadFiles(folder.Files(), sink, e);
  if (errors != nullptr) *errors = e;
  return sink;
}

// The fields of hand-made records: a number passed, an out number as the
// library left it, a text.
inline TraceField Number(int64_t v) {
  return {kTagInt, v, {}};
}
inline TraceField Out(int64_t v) {
  return {kTagOutInt, v, {}};
}
inline TraceField Text(const std::string& text) {
  return {kTagText, 0, text};
}

// Builds trace bytes by hand.
struct TraceBytes {
  std::vector<uint8_t> bytes;
  TraceBytes& Header(uint16_t version = kTraceVersion, uint32_t sequence = 0) {
    bytes.insert(bytes.end(), kTraceMagic, kTraceMagic + sizeof kTraceMagic);
    LE(version, 2);
    LE(kTraceHeaderSize, 2);
    LE(1234, 4);
    LE(1700000000, 8);
    LE(sequence, 4);
    LE(0, 8);
    return *this;
  }
  TraceBytes& Raw(std::initializer_list<uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
  void LE(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};
