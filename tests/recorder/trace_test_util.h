// Helpers of the recorder tests: a private folder for the traces, reading
// back every record of it, and the bytes of hand-made trace files.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recorder/trace_format.h"
#include "trace/trace_reader.h"

// A fresh folder under the system's temporary folder, removed with its
// files at the end.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/trovik-recorder-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made != nullptr ? made : "";
  }
  ~TempFolder() { Remove(path); }
  std::string path;

  std::vector<std::string> Files(const std::string& sub = "") const {
    std::vector<std::string> names;
    const std::string where = sub.empty() ? path : path + "/" + sub;
    DIR* d = opendir(where.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.push_back(where + "/" + e->d_name);
      }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static void Remove(const std::string& p) {
    if (p.empty()) return;
    DIR* d = opendir(p.c_str());
    if (d != nullptr) {
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string child = p + "/" + e->d_name;
        if (unlink(child.c_str()) != 0) Remove(child);
      }
      closedir(d);
    }
    rmdir(p.c_str());
  }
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
