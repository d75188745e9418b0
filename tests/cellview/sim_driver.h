// The built simulated cell library, loaded with dlopen and run on its driven
// clock: a configuration derived from the shipped one, with the view and the
// event log switched on, and a few macros chosen from what the cell shows.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cellsim/cellsim_api.h"
#include "robotlib/klv_api.h"

class SimLibrary {
 public:
  explicit SimLibrary(const char* path) { handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL); }
  ~SimLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  SimLibrary(const SimLibrary&) = delete;
  SimLibrary& operator=(const SimLibrary&) = delete;
  bool Loaded() const { return handle_ != nullptr; }
  std::string Error() const {
    const char* e = dlerror();
    return e ? e : "";
  }

  template <typename Fn>
  Fn* Get(const char* name) const {
    return reinterpret_cast<Fn*>(dlsym(handle_, name));
  }

 private:
  void* handle_ = nullptr;
};

// The shipped configuration with an explicit part list, the view published
// under viewName, the event log written to logPath and extra [faults] lines.
inline std::string DerivedConfig(const std::string& shipped, const std::string& parts,
                                 const std::string& viewName, const std::string& logPath,
                                 const std::string& faults) {
  std::istringstream in(shipped);
  std::ostringstream out;
  std::string line, section;
  auto starts = [&line](const char* key) {
    size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line.compare(first, std::strlen(key), key) == 0;
  };
  while (std::getline(in, line)) {
    if (starts("[")) section = line.substr(line.find('['));
    if (section.rfind("[cell]", 0) == 0 && (starts("seed") || starts("count") || starts("mix"))) {
      continue;
    }
    if (section.rfind("[view]", 0) == 0 && (starts("publish") || starts("name"))) continue;
    out << line << "\n";
    if (section.rfind("[cell]", 0) == 0 && starts("[cell]")) out << "parts = " << parts << "\n";
    if (section.rfind("[faults]", 0) == 0 && starts("[faults]")) out << faults << "\n";
    if (section.rfind("[log]", 0) == 0 && starts("[log]")) out << "events = " << logPath << "\n";
    if (section.rfind("[view]", 0) == 0 && starts("[view]")) {
      out << "publish = on\nname = " << viewName << "\n";
    }
  }
  return out.str();
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drives one library instance. Every call goes through the klv entry points
// and the cellsim extras, as a host would.
class SimRun {
 public:
  explicit SimRun(const SimLibrary& lib)
      : load_(lib.Get<klvConfigFileLoad_fn>("klvConfigFileLoad")),
        robotGet_(lib.Get<klvRobotHandleGet_fn>("klvRobotHandleGet")),
        scriptAssign_(lib.Get<klvRobotScriptFileAssign_fn>("klvRobotScriptFileAssign")),
        execute_(lib.Get<klvScriptMacroExecute_fn>("klvScriptMacroExecute")),
        running_(lib.Get<klvScriptRunning_fn>("klvScriptRunning")),
        driven_(lib.Get<decltype(cellsimClockUseDriven)>("cellsimClockUseDriven")),
        advance_(lib.Get<decltype(cellsimClockAdvance)>("cellsimClockAdvance")),
        snapshot_(lib.Get<decltype(cellsimSnapshotGet)>("cellsimSnapshotGet")) {}

  bool Resolved() const {
    return load_ && robotGet_ && scriptAssign_ && execute_ && running_ && driven_ && advance_ &&
           snapshot_;
  }

  // Loads the configuration on the driven clock and assigns the script.
  StatusCode Start(const std::string& configPath, const std::string& scriptPath) {
    if (StatusCode s = driven_(1)) return s;
    if (StatusCode s = load_(configPath.c_str())) return s;
    if (StatusCode s = robotGet_(1, &robot_)) return s;
    return scriptAssign_(robot_, scriptPath.c_str());
  }

  CellSnapshot Snapshot() const {
    CellSnapshot s{};
    snapshot_(&s, sizeof s);
    return s;
  }

  // Advances simulated time in steps until the predicate holds or the
  // limit passes; each step's status query publishes the view.
  template <typename Pred>
  bool AdvanceUntil(Pred done, int64_t limitMs, int32_t stepMs = 50) {
    for (int64_t spent = 0; spent <= limitMs; spent += stepMs) {
      int32_t running = 0;
      running_(robot_, &running);
      if (done(Snapshot())) return true;
      advance_(stepMs);
    }
    return false;
  }

  // Starts the macro and waits (in simulated time) until it has ended.
  StatusCode RunMacro(const char* name, int64_t limitMs = 120000) {
    if (StatusCode s = execute_(robot_, name, 1)) return s;
    bool ended = AdvanceUntil([](const CellSnapshot& s) { return s.running == 0; }, limitMs);
    return ended ? 0 : -1;
  }

  bool WaitForPart(int64_t limitMs = 60000) {
    return AdvanceUntil([](const CellSnapshot& s) { return s.conveyorPart != 0; }, limitMs);
  }

 private:
  klvConfigFileLoad_fn* load_;
  klvRobotHandleGet_fn* robotGet_;
  klvRobotScriptFileAssign_fn* scriptAssign_;
  klvScriptMacroExecute_fn* execute_;
  klvScriptRunning_fn* running_;
  decltype(cellsimClockUseDriven)* driven_;
  decltype(cellsimClockAdvance)* advance_;
  decltype(cellsimSnapshotGet)* snapshot_;
  KlvHandle robot_ = 0;
};
