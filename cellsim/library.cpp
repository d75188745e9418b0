// The exports of the simulated cell library: the 89 klv entry points and the
// cellsim extras. One process-wide state, guarded by one mutex so that a
// second thread of the host cannot tear it; every entry call first brings
// the world up to the present.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "cellsim/cellsim_api.h"
#include "cellsim/config.h"
#include "cellsim/entry_names.h"
#include "cellsim/script.h"
#include "cellsim/status.h"
#include "cellsim/world.h"
#include "robotlib/klv_api.h"
#include "trovik/install_layout.h"

#define CELLSIM_EXPORT __attribute__((visibility("default")))

// The exports, declared from the shared list so that the compiler checks
// every definition below against the panel's calling forms.
extern "C" {
#define CELLSIM_DECLARE(name, params) CELLSIM_EXPORT name##_fn name;
KLV_ENTRY_POINTS(CELLSIM_DECLARE)
#undef CELLSIM_DECLARE
}

using namespace cellsim;

namespace {

constexpr int32_t kVersion = 0x00021700;
constexpr KlvHandle kEiHandle = 0x4501;
constexpr KlvHandle kRobotHandle = 0x5201;

#define CELLSIM_INDEX(name, params) kIdx_##name,
enum EntryIndex { KLV_ENTRY_POINTS(CELLSIM_INDEX) kIdxCount };
#undef CELLSIM_INDEX

struct StatusText {
  int32_t code;
  const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {kOk, "No error."},
    {kLibNotFound, "The robot library file was not found or could not be loaded."},
    {kLibEntryMissing, "An entry point is missing from the robot library."},
    {kNoConfig, "No cell configuration is loaded."},
    {kBadRobot, "No robot has this handle."},
    {kBadEi, "No Electronics Interface has this handle."},
    {kNullArgument, "A required argument is null."},
    {kBufferTooSmall, "The buffer is too small for the text; the text was cut."},
    {kBadNumber, "A number is out of range (servo, aux output, switch, property or value)."},
    {kBadSize, "The buffer size is zero or negative."},
    {kReadOnly, "The property can be read but not set."},
    {kConfigOpen, "The configuration file cannot be opened."},
    {kConfigInvalid, "The configuration file has an error."},
    {kConfigSave, "The configuration file cannot be written."},
    {kLogOpen, "The event log file cannot be opened."},
    {kViewOpen, "The shared-memory view cannot be created."},
    {kScriptOpen, "The script file cannot be opened."},
    {kScriptInvalid, "The script file has an error."},
    {kNoScript, "No script is assigned to the robot."},
    {kUnknownMacro, "The script defines no macro of this name."},
    {kBusy, "A macro is running; halt it or wait until it ends."},
    {kBadMode, "Mode not supported: the simulated cell takes mode 1 (start and return at once)."},
    {kCellFault, "A cell action failed."},
    {kUnsupported, "The simulated cell does not support this operation."},
    {kInjected, "Injected fault."},
};

struct Library {
  std::mutex mu;

  // Clock: simulated milliseconds since the library was loaded.
  bool driven = false;
  double simMs = 0;
  int64_t hostLastNs = 0;
  double scale = 1.0;

  bool configured = false;
  World world;
  std::string configName;
  bool configModified = false;
  int32_t modConfigName = 0, modRobots = 0, modRobotName = 0, modScript = 0, modDef = 0,
          modServoProps = 0, modLoads = 0;
  int32_t eiTimeoutMs = 0;
  int32_t eiMonitor = 0;
  int32_t servoChannel[kMaxServos] = {};
  int32_t auxChannel[kMaxAux] = {};

  // Fault injection.
  bool injectOn = false;
  int injectIndex = -1;  // -1: any entry point
  int64_t injectLeft = 0;
  bool injectPersistent = false;
  bool injectFired = false;
  int64_t injectCalls = 0;
  int64_t eiDropLeft = -1;
  int32_t eiDropMs = 0;

  std::map<int32_t, std::string> dynamicText;
  std::string unknownText;

  CellViewShared* view = nullptr;
  std::string viewName;

  Library() { hostLastNs = HostNs(); }
  ~Library() { CloseOutputs(); }

  static int64_t HostNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  int64_t SimNow() {
    if (!driven) {
      int64_t host = HostNs();
      simMs += static_cast<double>(host - hostLastNs) / 1e6 * scale;
      hostLastNs = host;
    }
    return static_cast<int64_t>(std::floor(simMs));
  }

  void CloseOutputs() {
    if (world.log) {
      std::fclose(world.log);
      world.log = nullptr;
    }
    if (view) {
      munmap(view, sizeof(CellViewShared));
      shm_unlink(viewName.c_str());
      view = nullptr;
    }
  }

  StatusCode Dynamic(int32_t code, const std::string& text) {
    dynamicText[code] = text;
    return code;
  }

  void FillSnapshot(CellSnapshot& s) const {
    std::memset(&s, 0, sizeof s);
    s.version = CELLSIM_SNAPSHOT_VERSION;
    s.size = sizeof s;
    if (!configured) return;
    world.Fill(s);
    if (driven) s.timeRunning = 0;  // time moves only when the host says so
  }

  void Publish() {
    if (!view) return;
    CellSnapshot s;
    FillSnapshot(s);
    __atomic_fetch_add(&view->sequence, 1, __ATOMIC_ACQ_REL);
    std::memcpy(&view->snapshot, &s, sizeof s);
    __atomic_fetch_add(&view->sequence, 1, __ATOMIC_RELEASE);
  }

  void Advance() {
    if (!configured) return;
    world.AdvanceTo(SimNow());
  }

  // Counts the call for the Ei drop and the injection. Non-zero: the call
  // fails with that status before doing anything.
  StatusCode CountCall(int index) {
    if (configured && eiDropLeft >= 0) {
      if (eiDropLeft == 0) {
        world.AddOutage(world.now, eiDropMs);
        eiDropLeft = -1;
      } else {
        --eiDropLeft;
      }
    }
    if (!injectOn || (injectIndex >= 0 && injectIndex != index)) return kOk;
    ++injectCalls;
    if (injectFired || injectLeft == 0) {
      injectFired = true;
      if (!injectPersistent) injectOn = false;
      char text[200];
      std::snprintf(text, sizeof text, "Injected fault: %s failed (call %lld after the injection).",
                    kEntryNames[index], static_cast<long long>(injectCalls));
      return Dynamic(kInjected, text);
    }
    --injectLeft;
    return kOk;
  }

  const char* Describe(int32_t code) {
    auto d = dynamicText.find(code);
    if (d != dynamicText.end()) return d->second.c_str();
    for (const StatusText& s : kStatusTexts) {
      if (s.code == code) return s.text;
    }
    char text[80];
    std::snprintf(text, sizeof text, "Unknown status code %d.", code);
    unknownText = text;
    return unknownText.c_str();
  }

  StatusCode CheckRobot(KlvHandle robot) const {
    if (!configured) return kNoConfig;
    if (!world.config.hasRobot || robot != kRobotHandle) return kBadRobot;
    return kOk;
  }

  StatusCode CheckEi(KlvHandle ei) const {
    if (!configured) return kNoConfig;
    if (!world.config.hasEi || ei != kEiHandle) return kBadEi;
    return kOk;
  }

  StatusCode CheckServo(KlvHandle robot, int32_t servo) const {
    if (StatusCode s = CheckRobot(robot)) return s;
    if (servo < 1 || servo > static_cast<int32_t>(world.config.servos.size())) return kBadNumber;
    return kOk;
  }

  StatusCode CheckAux(KlvHandle robot, int32_t output) const {
    if (StatusCode s = CheckRobot(robot)) return s;
    if (output < 1 || output > static_cast<int32_t>(world.config.auxNames.size()))
      return kBadNumber;
    return kOk;
  }

  void ApplyFaultConfig(const Config& c) {
    if (c.inject.set) {
      injectOn = true;
      injectIndex = c.inject.entry == "*" ? -1 : EntryPointIndex(c.inject.entry.c_str());
      injectLeft = c.inject.afterCalls;
      injectPersistent = c.inject.persistent;
      injectFired = false;
      injectCalls = 0;
    }
    if (c.eiDropAfterCalls >= 0) {
      eiDropLeft = c.eiDropAfterCalls;
      eiDropMs = c.eiDropMs;
    }
  }
};

Library& L() {
  static Library lib;
  return lib;
}

// The directory of this library's data files, from the installed layout.
std::string DataDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&klvVersionGet), &info) == 0 || info.dli_fname == nullptr)
    return "";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash) + "/" + kDataDirFromLibrary;
}

enum class ReadResult { Ok, NotFound, TooLarge, Error };

ReadResult ReadWhole(const std::string& path, std::string& out, int& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = errno;
    return ReadResult::NotFound;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    error = errno;
    std::fclose(f);
    return ReadResult::Error;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    std::fclose(f);
    return ReadResult::Error;
  }
  std::string text;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    text.append(chunk, n);
    if (text.size() > kMaxFileSize) {
      std::fclose(f);
      return ReadResult::TooLarge;
    }
  }
  bool bad = std::ferror(f) != 0;
  error = bad ? EIO : 0;
  std::fclose(f);
  if (bad) return ReadResult::Error;
  out = std::move(text);
  return ReadResult::Ok;
}

// Opens a data file: a name with '/' as it stands, a bare name in the
// current directory first, then in the library's data directory. On failure
// problem says what went wrong, in a sentence fragment.
bool ReadDataFile(const char* name, std::string& text, std::string& problem) {
  std::string first = name;
  int error = 0;
  ReadResult r = ReadWhole(first, text, error);
  if (r == ReadResult::NotFound && first.find('/') == std::string::npos) {
    std::string dir = DataDirectory();
    if (!dir.empty()) {
      int error2 = 0;
      r = ReadWhole(dir + "/" + first, text, error2);
      if (r == ReadResult::NotFound) {
        problem = std::string(std::strerror(error)) + " (looked in the current directory and in " +
                  dir + ")";
        return false;
      }
      error = error2;
    }
  }
  if (r == ReadResult::Ok) return true;
  problem = r == ReadResult::TooLarge ? std::string("file larger than 1 MiB")
                                      : std::string(std::strerror(error));
  return false;
}

// Copies a text into a caller's buffer, NUL-terminated within size.
StatusCode CopyText(const std::string& text, char* buffer, int32_t size, int32_t* written) {
  if (buffer == nullptr) return kNullArgument;
  if (size <= 0) return kBadSize;
  size_t n = text.size();
  StatusCode status = kOk;
  if (n + 1 > static_cast<size_t>(size)) {
    n = static_cast<size_t>(size) - 1;
    status = kBufferTooSmall;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  if (written) *written = static_cast<int32_t>(n);
  return status;
}

StatusCode SizeOf(const std::string& text, int32_t* size) {
  if (size == nullptr) return kNullArgument;
  *size = static_cast<int32_t>(text.size() + 1);
  return kOk;
}

StatusCode StartResultStatus(Library& g, StartResult r, std::string_view macro) {
  switch (r) {
    case StartResult::Ok:
      return kOk;
    case StartResult::NoScript:
      return kNoScript;
    case StartResult::Busy:
      return kBusy;
    case StartResult::UnknownMacro: {
      char text[200];
      std::snprintf(text, sizeof text, "The script %s defines no macro '%.*s'.",
                    g.world.script.name.c_str(),
                    static_cast<int>(std::min<size_t>(macro.size(), 64)), macro.data());
      return g.Dynamic(kUnknownMacro, text);
    }
  }
  return kOk;
}

// A latched cell fault is reported once, by the first status query or macro
// start after it.
StatusCode TakeFault(Library& g) {
  if (!g.world.faultLatched) return kOk;
  g.world.faultLatched = false;
  return g.Dynamic(kCellFault, g.world.faultText);
}

std::string EiName(const Library& g) {
  char text[32];
  std::snprintf(text, sizeof text, "Ei LPT%d", g.world.config.lpt);
  return text;
}

std::string MacroList(const Library& g) {
  std::string list;
  for (const Macro& m : g.world.script.macros) {
    if (!list.empty()) list += '\n';
    list += m.name;
  }
  return list;
}

StatusCode AssignScriptText(Library& g, std::string_view text, const std::string& name) {
  Script script;
  ParseError err;
  if (!ParseScript(text, g.world.config, script, err)) {
    char msg[400];
    if (err.line > 0) {
      std::snprintf(msg, sizeof msg, "Script error in %s, line %d: %s.", name.c_str(), err.line,
                    err.message.c_str());
    } else {
      std::snprintf(msg, sizeof msg, "Script error in %s: %s.", name.c_str(), err.message.c_str());
    }
    return g.Dynamic(kScriptInvalid, msg);
  }
  script.name = name;
  g.world.AssignScript(std::move(script));
  ++g.modScript;
  return kOk;
}

StatusCode OpenView(Library& g, const std::string& name, CellViewShared*& out) {
  int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0644);
  if (fd < 0) {
    return g.Dynamic(kViewOpen, "Cannot create the shared-memory view " + name + ": " +
                                    std::strerror(errno) + ".");
  }
  if (ftruncate(fd, sizeof(CellViewShared)) != 0) {
    int e = errno;
    close(fd);
    return g.Dynamic(kViewOpen,
                     "Cannot size the shared-memory view " + name + ": " + std::strerror(e) + ".");
  }
  void* p = mmap(nullptr, sizeof(CellViewShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) {
    return g.Dynamic(
        kViewOpen, "Cannot map the shared-memory view " + name + ": " + std::strerror(errno) + ".");
  }
  out = static_cast<CellViewShared*>(p);
  out->magic = CELLSIM_VIEW_MAGIC;
  return kOk;
}

}  // namespace

// Republishes the view when an entry call returns, still under the lock,
// so that a reader sees what the call did (a move started, a pause) at once.
struct PublishOnReturn {
  Library& g;
  ~PublishOnReturn() { g.Publish(); }
};

// Every klv entry point starts here: lock, bring the world up to now, count
// the call for fault injection; the view is rewritten on the way out.
#define ENTER(name)                       \
  Library& g = L();                       \
  std::lock_guard<std::mutex> lock(g.mu); \
  PublishOnReturn publish_{g};            \
  g.Advance();                            \
  if (StatusCode injected = g.CountCall(kIdx_##name)) return injected

#define CHECK(expr)                        \
  do {                                     \
    if (StatusCode s_ = (expr)) return s_; \
  } while (0)

#define NEED(ptr)                               \
  do {                                          \
    if ((ptr) == nullptr) return kNullArgument; \
  } while (0)

// ---- Version, port, error texts

StatusCode klvVersionGet(int32_t* version) {
  ENTER(klvVersionGet);
  NEED(version);
  *version = kVersion;
  return kOk;
}

StatusCode klvLptPortAddrGet(int32_t lpt, int32_t* address) {
  ENTER(klvLptPortAddrGet);
  NEED(address);
  static const int32_t kAddresses[] = {0x378, 0x278, 0x3BC};
  if (lpt < 1 || lpt > 3) return kBadNumber;
  *address = kAddresses[lpt - 1];
  return kOk;
}

StatusCode klvErrMsgSizeOf(StatusCode status, int32_t* size) {
  ENTER(klvErrMsgSizeOf);
  return SizeOf(g.Describe(status), size);
}

StatusCode klvErrMsgGet(StatusCode status, char* buffer, int32_t size, int32_t* written) {
  ENTER(klvErrMsgGet);
  return CopyText(g.Describe(status), buffer, size, written);
}

// ---- Config

StatusCode klvConfigModified(int32_t* modified) {
  ENTER(klvConfigModified);
  NEED(modified);
  *modified = g.configured && g.configModified ? 1 : 0;
  return kOk;
}

StatusCode klvConfigFileLoad(const char* fileName) {
  ENTER(klvConfigFileLoad);
  NEED(fileName);
  std::string name(fileName, strnlen(fileName, 4096));
  std::string text, problem;
  if (!ReadDataFile(name.c_str(), text, problem)) {
    return g.Dynamic(kConfigOpen,
                     "Cannot open the configuration file " + name + ": " + problem + ".");
  }
  Config config;
  ParseError err;
  if (!ParseConfig(text, config, err)) {
    char msg[400];
    if (err.line > 0) {
      std::snprintf(msg, sizeof msg, "Configuration error in %s, line %d: %s.", name.c_str(),
                    err.line, err.message.c_str());
    } else {
      std::snprintf(msg, sizeof msg, "Configuration error in %s: %s.", name.c_str(),
                    err.message.c_str());
    }
    return g.Dynamic(kConfigInvalid, msg);
  }
  // Outputs first: if one cannot be opened, the previous configuration stays.
  FILE* log = nullptr;
  if (!config.eventLog.empty()) {
    log = std::fopen(config.eventLog.c_str(), "w");
    if (!log) {
      return g.Dynamic(kLogOpen, "Cannot open the event log " + config.eventLog + ": " +
                                     std::strerror(errno) + ".");
    }
  }
  CellViewShared* view = nullptr;
  if (config.viewPublish) {
    if (g.view && g.viewName == config.viewName) {
      view = g.view;
      g.view = nullptr;
    } else if (StatusCode s = OpenView(g, config.viewName, view)) {
      if (log) std::fclose(log);
      return s;
    }
  }
  g.CloseOutputs();
  g.view = view;
  g.viewName = config.viewName;
  g.SimNow();  // time so far at the old scale
  g.scale = config.timeScale;
  g.world.log = log;
  g.world.Load(config, g.SimNow());
  g.configured = true;
  g.configName = name;
  g.configModified = false;
  g.eiTimeoutMs = config.eiTimeoutMs;
  g.eiMonitor = 0;
  for (int i = 0; i < kMaxServos; ++i) g.servoChannel[i] = i + 1;
  for (int i = 0; i < kMaxAux; ++i) g.auxChannel[i] = i + 1;
  ++g.modConfigName;
  ++g.modRobots;
  ++g.modDef;
  ++g.modLoads;
  g.ApplyFaultConfig(config);
  return kOk;
}

StatusCode klvConfigFileSave(const char* fileName) {
  ENTER(klvConfigFileSave);
  NEED(fileName);
  if (!g.configured) return kNoConfig;
  std::string text = FormatConfig(g.world.config);
  FILE* f = std::fopen(fileName, "wb");
  if (!f)
    return g.Dynamic(kConfigSave,
                     std::string("Cannot write ") + fileName + ": " + std::strerror(errno) + ".");
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok)
    return g.Dynamic(kConfigSave, std::string("Cannot write ") + fileName + ": write failed.");
  g.configModified = false;
  return kOk;
}

StatusCode klvConfigClear() {
  ENTER(klvConfigClear);
  g.CloseOutputs();
  g.world = World();
  g.configured = false;
  g.configName.clear();
  g.configModified = false;
  g.scale = 1.0;
  ++g.modConfigName;
  ++g.modRobots;
  return kOk;
}

StatusCode klvConfigNameSizeOf(int32_t* size) {
  ENTER(klvConfigNameSizeOf);
  return SizeOf(g.configName, size);
}

StatusCode klvConfigNameGet(char* buffer, int32_t size, int32_t* written) {
  ENTER(klvConfigNameGet);
  return CopyText(g.configName, buffer, size, written);
}

// ---- Mod counters

StatusCode klvModConfigNameGet(int32_t* mod) {
  ENTER(klvModConfigNameGet);
  NEED(mod);
  *mod = g.modConfigName;
  return kOk;
}

StatusCode klvModHardwareGet(int32_t* mod) {
  ENTER(klvModHardwareGet);
  NEED(mod);
  *mod = g.modLoads + g.world.modHardware;
  return kOk;
}

StatusCode klvModSensorsGet(int32_t* mod) {
  ENTER(klvModSensorsGet);
  NEED(mod);
  *mod = static_cast<int32_t>(g.world.scanCount);
  return kOk;
}

StatusCode klvModRobotsGet(int32_t* mod) {
  ENTER(klvModRobotsGet);
  NEED(mod);
  *mod = g.modRobots;
  return kOk;
}

StatusCode klvModPosAuxWaitGet(int32_t* mod) {
  ENTER(klvModPosAuxWaitGet);
  NEED(mod);
  *mod = g.world.modPosAuxWait;
  return kOk;
}

// ---- LptEi

StatusCode klvLptEiHandleGet(int32_t id, KlvHandle* ei) {
  ENTER(klvLptEiHandleGet);
  NEED(ei);
  if (!g.configured) return kNoConfig;
  *ei = (id == 1 && g.world.config.hasEi) ? kEiHandle : 0;
  return kOk;
}

StatusCode klvLptEiNameSizeOf(KlvHandle ei, int32_t* size) {
  ENTER(klvLptEiNameSizeOf);
  CHECK(g.CheckEi(ei));
  return SizeOf(EiName(g), size);
}

StatusCode klvLptEiNameGet(KlvHandle ei, char* buffer, int32_t size, int32_t* written) {
  ENTER(klvLptEiNameGet);
  CHECK(g.CheckEi(ei));
  return CopyText(EiName(g), buffer, size, written);
}

StatusCode klvLptEiPortInfoGet(KlvHandle ei, int32_t* lpt, int32_t* irq) {
  ENTER(klvLptEiPortInfoGet);
  CHECK(g.CheckEi(ei));
  NEED(lpt);
  NEED(irq);
  *lpt = g.world.config.lpt;
  *irq = g.world.config.irq;
  return kOk;
}

StatusCode klvLptEiMonitorSet(KlvHandle ei, int32_t on) {
  ENTER(klvLptEiMonitorSet);
  CHECK(g.CheckEi(ei));
  g.eiMonitor = on ? 1 : 0;
  return kOk;
}

StatusCode klvLptEiMonitorGet(KlvHandle ei, int32_t* on) {
  ENTER(klvLptEiMonitorGet);
  CHECK(g.CheckEi(ei));
  NEED(on);
  *on = g.eiMonitor;
  return kOk;
}

StatusCode klvLptEiEnable(KlvHandle ei) {
  ENTER(klvLptEiEnable);
  CHECK(g.CheckEi(ei));
  g.world.SetEiEnabled(true);
  return kOk;
}

StatusCode klvLptEiDisable(KlvHandle ei) {
  ENTER(klvLptEiDisable);
  CHECK(g.CheckEi(ei));
  g.world.SetEiEnabled(false);
  return kOk;
}

StatusCode klvLptEiResponding(int32_t* responding) {
  ENTER(klvLptEiResponding);
  NEED(responding);
  if (!g.configured) return kNoConfig;
  *responding = g.world.EiUp(g.world.now) ? 1 : 0;
  return kOk;
}

StatusCode klvLptEiTimeoutSet(KlvHandle ei, int32_t milliseconds) {
  ENTER(klvLptEiTimeoutSet);
  CHECK(g.CheckEi(ei));
  if (milliseconds < 0) return kBadNumber;
  g.eiTimeoutMs = milliseconds;
  return kOk;
}

StatusCode klvLptEiTimeoutGet(KlvHandle ei, int32_t* milliseconds) {
  ENTER(klvLptEiTimeoutGet);
  CHECK(g.CheckEi(ei));
  NEED(milliseconds);
  *milliseconds = g.eiTimeoutMs;
  return kOk;
}

StatusCode klvLptEiFreqGet(KlvHandle ei, int32_t* hertz) {
  ENTER(klvLptEiFreqGet);
  CHECK(g.CheckEi(ei));
  NEED(hertz);
  int32_t period = g.world.config.scanMs;
  *hertz = (1000 + period / 2) / period;
  return kOk;
}

// ---- Script

StatusCode klvScriptExecute(KlvHandle robot, int32_t mode) {
  ENTER(klvScriptExecute);
  CHECK(g.CheckRobot(robot));
  if (mode != 1) return kBadMode;
  CHECK(TakeFault(g));
  if (!g.world.hasScript) return kNoScript;
  if (g.world.script.macros.empty())
    return StartResultStatus(g, StartResult::UnknownMacro, "(first)");
  std::string first = g.world.script.macros.front().name;
  return StartResultStatus(g, g.world.StartMacro(first), first);
}

StatusCode klvScriptLinesExecute(KlvHandle robot, const char* lines, int32_t mode) {
  ENTER(klvScriptLinesExecute);
  CHECK(g.CheckRobot(robot));
  NEED(lines);
  if (mode != 1) return kBadMode;
  CHECK(TakeFault(g));
  if (g.world.running) return kBusy;
  Macro m;
  ParseLines(std::string_view(lines, strnlen(lines, kMaxFileSize)), g.world.config,
             g.world.hasScript ? &g.world.script : nullptr, "(lines)", m);
  return StartResultStatus(g, g.world.StartLoose(std::move(m)), "(lines)");
}

StatusCode klvScriptLinesSyntaxCheck(KlvHandle robot, const char* lines, int32_t* ok) {
  ENTER(klvScriptLinesSyntaxCheck);
  CHECK(g.CheckRobot(robot));
  NEED(lines);
  NEED(ok);
  Macro m;
  ParseLines(std::string_view(lines, strnlen(lines, kMaxFileSize)), g.world.config,
             g.world.hasScript ? &g.world.script : nullptr, "(lines)", m);
  const Stmt* e = FirstError(m);
  *ok = e ? 0 : 1;
  if (e) g.world.syntax = {m.name, e->token, e->message, e->row, e->col};
  return kOk;
}

StatusCode klvScriptMacroListSizeOf(KlvHandle robot, int32_t* size) {
  ENTER(klvScriptMacroListSizeOf);
  CHECK(g.CheckRobot(robot));
  return SizeOf(MacroList(g), size);
}

StatusCode klvScriptMacroListGet(KlvHandle robot, char* buffer, int32_t size, int32_t* written) {
  ENTER(klvScriptMacroListGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(MacroList(g), buffer, size, written);
}

StatusCode klvScriptMacroExecute(KlvHandle robot, const char* macro, int32_t mode) {
  ENTER(klvScriptMacroExecute);
  CHECK(g.CheckRobot(robot));
  NEED(macro);
  if (mode != 1) return kBadMode;
  CHECK(TakeFault(g));
  std::string_view name(macro, strnlen(macro, 256));
  return StartResultStatus(g, g.world.StartMacro(name), name);
}

StatusCode klvScriptPause(KlvHandle robot) {
  ENTER(klvScriptPause);
  CHECK(g.CheckRobot(robot));
  g.world.SetPaused(true);
  return kOk;
}

StatusCode klvScriptUnPause(KlvHandle robot) {
  ENTER(klvScriptUnPause);
  CHECK(g.CheckRobot(robot));
  g.world.SetPaused(false);
  return kOk;
}

StatusCode klvScriptHalt(KlvHandle robot) {
  ENTER(klvScriptHalt);
  CHECK(g.CheckRobot(robot));
  g.world.Halt("halt");
  return kOk;
}

StatusCode klvScriptRunning(KlvHandle robot, int32_t* running) {
  ENTER(klvScriptRunning);
  CHECK(g.CheckRobot(robot));
  NEED(running);
  CHECK(TakeFault(g));
  *running = g.world.running ? 1 : 0;
  return kOk;
}

StatusCode klvScriptLineCurGet(KlvHandle robot, int32_t* line) {
  ENTER(klvScriptLineCurGet);
  CHECK(g.CheckRobot(robot));
  NEED(line);
  *line = g.world.CurrentLine();
  return kOk;
}

// ---- Robot

StatusCode klvRobotCreate(const char* name, KlvHandle* robot) {
  ENTER(klvRobotCreate);
  (void)name;
  (void)robot;
  return kUnsupported;  // the one robot comes from the configuration
}

StatusCode klvRobotDelete(KlvHandle robot) {
  ENTER(klvRobotDelete);
  (void)robot;
  return kUnsupported;
}

StatusCode klvRobotHandleGet(int32_t id, KlvHandle* robot) {
  ENTER(klvRobotHandleGet);
  NEED(robot);
  if (!g.configured) return kNoConfig;
  *robot = (id == 1 && g.world.config.hasRobot) ? kRobotHandle : 0;
  return kOk;
}

StatusCode klvRobotNameSet(KlvHandle robot, const char* name) {
  ENTER(klvRobotNameSet);
  CHECK(g.CheckRobot(robot));
  NEED(name);
  size_t n = strnlen(name, kMaxNameLength + 1);
  if (n > static_cast<size_t>(kMaxNameLength) || std::memchr(name, '#', n) ||
      std::memchr(name, '\n', n)) {
    return kBadNumber;
  }
  g.world.config.robotName.assign(name, n);
  g.configModified = true;
  ++g.modRobotName;
  return kOk;
}

StatusCode klvRobotNameSizeOf(KlvHandle robot, int32_t* size) {
  ENTER(klvRobotNameSizeOf);
  CHECK(g.CheckRobot(robot));
  return SizeOf(g.world.config.robotName, size);
}

StatusCode klvRobotNameGet(KlvHandle robot, char* buffer, int32_t size, int32_t* written) {
  ENTER(klvRobotNameGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.config.robotName, buffer, size, written);
}

StatusCode klvRobotServoCountGet(KlvHandle robot, int32_t* count) {
  ENTER(klvRobotServoCountGet);
  CHECK(g.CheckRobot(robot));
  NEED(count);
  *count = static_cast<int32_t>(g.world.config.servos.size());
  return kOk;
}

StatusCode klvRobotAuxOutputCountGet(KlvHandle robot, int32_t* count) {
  ENTER(klvRobotAuxOutputCountGet);
  CHECK(g.CheckRobot(robot));
  NEED(count);
  *count = static_cast<int32_t>(g.world.config.auxNames.size());
  return kOk;
}

StatusCode klvRobotServoAssign(KlvHandle robot, int32_t servo, int32_t channel) {
  ENTER(klvRobotServoAssign);
  CHECK(g.CheckServo(robot, servo));
  if (channel < 1 || channel > 32) return kBadNumber;
  g.servoChannel[servo - 1] = channel;
  return kOk;
}

StatusCode klvRobotServoUnassign(KlvHandle robot, int32_t servo) {
  ENTER(klvRobotServoUnassign);
  CHECK(g.CheckServo(robot, servo));
  g.servoChannel[servo - 1] = 0;
  return kOk;
}

StatusCode klvRobotAuxOutputAssign(KlvHandle robot, int32_t output, int32_t channel) {
  ENTER(klvRobotAuxOutputAssign);
  CHECK(g.CheckAux(robot, output));
  if (channel < 1 || channel > 32) return kBadNumber;
  g.auxChannel[output - 1] = channel;
  return kOk;
}

StatusCode klvRobotAuxOutputUnassign(KlvHandle robot, int32_t output) {
  ENTER(klvRobotAuxOutputUnassign);
  CHECK(g.CheckAux(robot, output));
  g.auxChannel[output - 1] = 0;
  return kOk;
}

StatusCode klvRobotScriptFileAssign(KlvHandle robot, const char* fileName) {
  ENTER(klvRobotScriptFileAssign);
  CHECK(g.CheckRobot(robot));
  NEED(fileName);
  std::string name(fileName, strnlen(fileName, 4096));
  std::string text, problem;
  if (!ReadDataFile(name.c_str(), text, problem)) {
    return g.Dynamic(kScriptOpen, "Cannot open the script file " + name + ": " + problem + ".");
  }
  return AssignScriptText(g, text, name);
}

StatusCode klvRobotScriptAssign(KlvHandle robot, const char* scriptText) {
  ENTER(klvRobotScriptAssign);
  CHECK(g.CheckRobot(robot));
  NEED(scriptText);
  return AssignScriptText(g, std::string_view(scriptText, strnlen(scriptText, kMaxFileSize + 1)),
                          "(text)");
}

StatusCode klvRobotScriptNameSizeOf(KlvHandle robot, int32_t* size) {
  ENTER(klvRobotScriptNameSizeOf);
  CHECK(g.CheckRobot(robot));
  return SizeOf(g.world.hasScript ? g.world.script.name : std::string(), size);
}

StatusCode klvRobotScriptNameGet(KlvHandle robot, char* buffer, int32_t size, int32_t* written) {
  ENTER(klvRobotScriptNameGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.hasScript ? g.world.script.name : std::string(), buffer, size, written);
}

StatusCode klvRobotScriptSizeOf(KlvHandle robot, int32_t* size) {
  ENTER(klvRobotScriptSizeOf);
  CHECK(g.CheckRobot(robot));
  return SizeOf(g.world.script.text, size);
}

StatusCode klvRobotScriptGet(KlvHandle robot, char* buffer, int32_t size, int32_t* written) {
  ENTER(klvRobotScriptGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.script.text, buffer, size, written);
}

StatusCode klvRobotActionGet(KlvHandle robot, int32_t* action) {
  ENTER(klvRobotActionGet);
  CHECK(g.CheckRobot(robot));
  NEED(action);
  *action = static_cast<int32_t>(g.world.CurrentAction());
  return kOk;
}

StatusCode klvRobotRestart(KlvHandle robot) {
  ENTER(klvRobotRestart);
  CHECK(g.CheckRobot(robot));
  g.world.Restart();
  return kOk;
}

// Robot properties: 1 action_ms, 2 step_ms, 3 gripper_aux.
StatusCode klvRobotPropertySet(KlvHandle robot, int32_t property, int32_t value) {
  ENTER(klvRobotPropertySet);
  CHECK(g.CheckRobot(robot));
  Config& c = g.world.config;
  switch (property) {
    case 1:
    case 2:
      if (value < 1 || value > 600000) return kBadNumber;
      (property == 1 ? c.actionMs : c.stepMs) = value;
      break;
    case 3:
      if (value < 0 || value > static_cast<int32_t>(c.auxNames.size())) return kBadNumber;
      c.gripperAux = value;
      break;
    default:
      return kBadNumber;
  }
  g.configModified = true;
  return kOk;
}

StatusCode klvRobotPropertyGet(KlvHandle robot, int32_t property, int32_t* value) {
  ENTER(klvRobotPropertyGet);
  CHECK(g.CheckRobot(robot));
  NEED(value);
  const Config& c = g.world.config;
  switch (property) {
    case 1:
      *value = c.actionMs;
      return kOk;
    case 2:
      *value = c.stepMs;
      return kOk;
    case 3:
      *value = c.gripperAux;
      return kOk;
    default:
      return kBadNumber;
  }
}

// Stage: 0 idle, 1 running, 2 running but held (paused, Ei down, power off).
StatusCode klvRobotStageGet(KlvHandle robot, int32_t* stage) {
  ENTER(klvRobotStageGet);
  CHECK(g.CheckRobot(robot));
  NEED(stage);
  *stage = !g.world.running ? 0 : (g.world.frozen ? 2 : 1);
  return kOk;
}

StatusCode klvRobotHalt(KlvHandle robot) {
  ENTER(klvRobotHalt);
  CHECK(g.CheckRobot(robot));
  g.world.Halt("halt");
  return kOk;
}

// ---- RobotMod

StatusCode klvRobotModMoveGet(KlvHandle robot, int32_t* mod) {
  ENTER(klvRobotModMoveGet);
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.world.modMove;
  return kOk;
}

StatusCode klvRobotModNameGet(KlvHandle robot, int32_t* mod) {
  ENTER(klvRobotModNameGet);
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.modRobotName;
  return kOk;
}

StatusCode klvRobotModScriptGet(KlvHandle robot, int32_t* mod) {
  ENTER(klvRobotModScriptGet);
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.modScript;
  return kOk;
}

StatusCode klvRobotModDefGet(KlvHandle robot, int32_t* mod) {
  ENTER(klvRobotModDefGet);
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.modDef;
  return kOk;
}

StatusCode klvRobotModServoPropsGet(KlvHandle robot, int32_t* mod) {
  ENTER(klvRobotModServoPropsGet);
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.modServoProps;
  return kOk;
}

// ---- Servo

StatusCode klvServoPhasesGet(KlvHandle robot, int32_t servo, int32_t* phase) {
  ENTER(klvServoPhasesGet);
  CHECK(g.CheckServo(robot, servo));
  NEED(phase);
  *phase = g.world.ServoPosition(servo - 1) != g.world.servos[servo - 1].target ? 1 : 0;
  return kOk;
}

StatusCode klvServoJump(KlvHandle robot, int32_t servo, int32_t position) {
  ENTER(klvServoJump);
  CHECK(g.CheckServo(robot, servo));
  const ServoConfig& sc = g.world.config.servos[servo - 1];
  if (position < sc.minimum || position > sc.maximum) return kBadNumber;
  if (g.world.running) return kBusy;
  g.world.servos[servo - 1].position = g.world.servos[servo - 1].target = position;
  ++g.world.modPosAuxWait;
  return kOk;
}

StatusCode klvServoStartMoving(KlvHandle robot, int32_t servo, int32_t target, int32_t speed) {
  ENTER(klvServoStartMoving);
  CHECK(g.CheckServo(robot, servo));
  const ServoConfig& sc = g.world.config.servos[servo - 1];
  if (target < sc.minimum || target > sc.maximum || speed < 0 || speed > 100000) return kBadNumber;
  CHECK(TakeFault(g));
  return StartResultStatus(g, g.world.StartManualMove(servo - 1, target, speed), "(manual move)");
}

StatusCode klvServoStopMoving(KlvHandle robot, int32_t servo) {
  ENTER(klvServoStopMoving);
  CHECK(g.CheckServo(robot, servo));
  const Stmt* s = g.world.running ? g.world.current : nullptr;
  if (s && s->op == Op::Move) {
    for (int k = 0; k < s->targetCount; ++k) {
      if (s->targets[k].servo == servo - 1) {
        g.world.Halt("servo stopped");
        break;
      }
    }
  }
  return kOk;
}

StatusCode klvServoPowerAll(KlvHandle robot, int32_t on) {
  ENTER(klvServoPowerAll);
  CHECK(g.CheckRobot(robot));
  g.world.servoPower = on != 0;
  g.world.SetPaused(g.world.paused);  // holds or releases the running move
  return kOk;
}

// Servo properties: 1 min, 2 max, 3 home, 4 speed, 5 position (read only).
StatusCode klvServoPropertySet(KlvHandle robot, int32_t servo, int32_t property, int32_t value) {
  ENTER(klvServoPropertySet);
  CHECK(g.CheckServo(robot, servo));
  ServoConfig sc = g.world.config.servos[servo - 1];
  switch (property) {
    case 1:
      sc.minimum = value;
      break;
    case 2:
      sc.maximum = value;
      break;
    case 3:
      sc.home = value;
      break;
    case 4:
      sc.speed = value;
      break;
    case 5:
      return kReadOnly;
    default:
      return kBadNumber;
  }
  if (sc.minimum > sc.maximum || sc.home < sc.minimum || sc.home > sc.maximum || sc.speed < 1 ||
      sc.speed > 100000 || sc.minimum < -100000 || sc.maximum > 100000) {
    return kBadNumber;
  }
  g.world.config.servos[servo - 1] = sc;
  g.configModified = true;
  ++g.modServoProps;
  return kOk;
}

StatusCode klvServoPropertyGet(KlvHandle robot, int32_t servo, int32_t property, int32_t* value) {
  ENTER(klvServoPropertyGet);
  CHECK(g.CheckServo(robot, servo));
  NEED(value);
  const ServoConfig& sc = g.world.config.servos[servo - 1];
  switch (property) {
    case 1:
      *value = sc.minimum;
      return kOk;
    case 2:
      *value = sc.maximum;
      return kOk;
    case 3:
      *value = sc.home;
      return kOk;
    case 4:
      *value = sc.speed;
      return kOk;
    case 5:
      *value = g.world.ServoPosition(servo - 1);
      return kOk;
    default:
      return kBadNumber;
  }
}

StatusCode klvServoEiInfoGet(KlvHandle robot, int32_t servo, int32_t* channel) {
  ENTER(klvServoEiInfoGet);
  CHECK(g.CheckServo(robot, servo));
  NEED(channel);
  *channel = g.servoChannel[servo - 1];
  return kOk;
}

// ---- AuxOutput

StatusCode klvAuxOutputSet(KlvHandle robot, int32_t output, int32_t value) {
  ENTER(klvAuxOutputSet);
  CHECK(g.CheckAux(robot, output));
  g.world.aux[output - 1] = value != 0 ? 1 : 0;
  ++g.world.modPosAuxWait;
  return kOk;
}

StatusCode klvAuxOutputGet(KlvHandle robot, int32_t output, int32_t* value) {
  ENTER(klvAuxOutputGet);
  CHECK(g.CheckAux(robot, output));
  NEED(value);
  *value = g.world.aux[output - 1];
  return kOk;
}

StatusCode klvAuxOutputEiInfoGet(KlvHandle robot, int32_t output, int32_t* channel) {
  ENTER(klvAuxOutputEiInfoGet);
  CHECK(g.CheckAux(robot, output));
  NEED(channel);
  *channel = g.auxChannel[output - 1];
  return kOk;
}

// ---- Adc: the simulated cell has no analogue inputs.

StatusCode klvAdcValueGet(KlvHandle ei, int32_t channel, int32_t* value) {
  ENTER(klvAdcValueGet);
  (void)ei;
  (void)channel;
  (void)value;
  return kUnsupported;
}

StatusCode klvAdcModGet(KlvHandle ei, int32_t channel, int32_t* mod) {
  ENTER(klvAdcModGet);
  (void)ei;
  (void)channel;
  (void)mod;
  return kUnsupported;
}

// ---- Switch

StatusCode klvSwitchValueGet(KlvHandle ei, int32_t switchNumber, int32_t* value) {
  ENTER(klvSwitchValueGet);
  CHECK(g.CheckEi(ei));
  NEED(value);
  if (switchNumber < 1 || switchNumber > CELLSIM_SWITCH_COUNT) return kBadNumber;
  *value = g.world.switches[switchNumber - 1];
  return kOk;
}

StatusCode klvSwitchModGet(KlvHandle ei, int32_t switchNumber, int32_t* mod) {
  ENTER(klvSwitchModGet);
  CHECK(g.CheckEi(ei));
  NEED(mod);
  if (switchNumber < 1 || switchNumber > CELLSIM_SWITCH_COUNT) return kBadNumber;
  *mod = static_cast<int32_t>(g.world.scanCount);
  return kOk;
}

// ---- SyntaxErr

StatusCode klvSyntaxErr(KlvHandle robot, int32_t* occurred) {
  ENTER(klvSyntaxErr);
  CHECK(g.CheckRobot(robot));
  NEED(occurred);
  *occurred = g.world.syntaxError ? 1 : 0;
  return kOk;
}

StatusCode klvSyntaxErrNameSizeOf(KlvHandle robot, int32_t* size) {
  ENTER(klvSyntaxErrNameSizeOf);
  CHECK(g.CheckRobot(robot));
  return SizeOf(g.world.syntax.name, size);
}

StatusCode klvSyntaxErrNameGet(KlvHandle robot, char* buffer, int32_t size, int32_t* written) {
  ENTER(klvSyntaxErrNameGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.syntax.name, buffer, size, written);
}

StatusCode klvSyntaxErrTokenSizeOf(KlvHandle robot, int32_t* size) {
  ENTER(klvSyntaxErrTokenSizeOf);
  CHECK(g.CheckRobot(robot));
  return SizeOf(g.world.syntax.token, size);
}

StatusCode klvSyntaxErrTokenGet(KlvHandle robot, char* buffer, int32_t size, int32_t* written) {
  ENTER(klvSyntaxErrTokenGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.syntax.token, buffer, size, written);
}

StatusCode klvSyntaxErrRowGet(KlvHandle robot, int32_t* row) {
  ENTER(klvSyntaxErrRowGet);
  CHECK(g.CheckRobot(robot));
  NEED(row);
  *row = g.world.syntax.row;
  return kOk;
}

StatusCode klvSyntaxErrColGet(KlvHandle robot, int32_t* column) {
  ENTER(klvSyntaxErrColGet);
  CHECK(g.CheckRobot(robot));
  NEED(column);
  *column = g.world.syntax.col;
  return kOk;
}

// ---- Extra exports

extern "C" {

CELLSIM_EXPORT int32_t cellsimSnapshotGet(CellSnapshot* out, int32_t size) {
  Library& g = L();
  std::lock_guard<std::mutex> lock(g.mu);
  g.Advance();
  g.Publish();
  if (out == nullptr) return kNullArgument;
  if (size < static_cast<int32_t>(2 * sizeof(int32_t))) return kBadSize;
  CellSnapshot s;
  g.FillSnapshot(s);
  std::memcpy(out, &s, std::min<size_t>(static_cast<size_t>(size), sizeof s));
  return kOk;
}

CELLSIM_EXPORT int32_t cellsimClockUseDriven(int32_t on) {
  Library& g = L();
  std::lock_guard<std::mutex> lock(g.mu);
  g.SimNow();
  g.driven = on != 0;
  g.hostLastNs = Library::HostNs();
  g.Advance();
  g.Publish();  // a reader must know at once whether time runs by itself
  return kOk;
}

CELLSIM_EXPORT int32_t cellsimClockAdvance(int32_t milliseconds) {
  Library& g = L();
  std::lock_guard<std::mutex> lock(g.mu);
  if (milliseconds < 0) return kBadNumber;
  if (!g.driven) return kBadMode;
  g.simMs += milliseconds * g.scale;
  g.Advance();
  g.Publish();
  return kOk;
}

CELLSIM_EXPORT int32_t cellsimClockNow(int64_t* milliseconds) {
  Library& g = L();
  std::lock_guard<std::mutex> lock(g.mu);
  if (milliseconds == nullptr) return kNullArgument;
  g.Advance();
  g.Publish();
  *milliseconds = g.configured ? g.world.now - g.world.start : 0;
  return kOk;
}

CELLSIM_EXPORT int32_t cellsimFaultInject(const char* entryName, int32_t afterCalls,
                                          int32_t persistent) {
  Library& g = L();
  std::lock_guard<std::mutex> lock(g.mu);
  if (entryName == nullptr) return kNullArgument;
  int index = std::strcmp(entryName, "*") == 0 ? -1 : EntryPointIndex(entryName);
  if ((index < 0 && std::strcmp(entryName, "*") != 0) || afterCalls < 0) return kBadNumber;
  g.injectOn = true;
  g.injectIndex = index;
  g.injectLeft = afterCalls;
  g.injectPersistent = persistent != 0;
  g.injectFired = false;
  g.injectCalls = 0;
  return kOk;
}

CELLSIM_EXPORT int32_t cellsimEiDropAfter(int32_t calls, int32_t durationMs) {
  Library& g = L();
  std::lock_guard<std::mutex> lock(g.mu);
  if (calls < 0 || durationMs < 1) return kBadNumber;
  g.eiDropLeft = calls;
  g.eiDropMs = durationMs;
  return kOk;
}

CELLSIM_EXPORT int32_t cellsimFaultClear(void) {
  Library& g = L();
  std::lock_guard<std::mutex> lock(g.mu);
  g.injectOn = false;
  g.injectFired = false;
  g.eiDropLeft = -1;
  return kOk;
}

}  // extern "C"
