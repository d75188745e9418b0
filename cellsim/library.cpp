// The exports of the simulated cell library: the 89 klv entry points and the
// cellsim extras, a thin layer over the core (world, clock, files, view,
// fault injection): each checks its arguments, takes the call to the core
// and maps the result to a status. One process-wide state, guarded by one
// mutex so that a second thread of the host cannot tear it; every entry call
// first brings the world up to the present. No exception leaves an export.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "cellsim/cellsim_api.h"
#include "cellsim/clock.h"
#include "cellsim/config.h"
#include "cellsim/data_file.h"
#include "cellsim/entry_names.h"
#include "cellsim/event_log_protocol.h"
#include "cellsim/fault_injection.h"
#include "cellsim/process_id.h"
#include "cellsim/script.h"
#include "cellsim/status.h"
#include "cellsim/status_text.h"
#include "cellsim/view_publisher.h"
#include "cellsim/world.h"
#include "robotlib/klv_api.h"
#include "trovik/install_layout.h"

// What leaves the library. On Linux the visibility attribute marks the
// exports (the version script keeps them to klv* and cellsim*); on Windows
// the module definition file that the build generates from the same lists
// names them, undecorated.
#if defined(_WIN32)
#define CELLSIM_EXPORT
#else
#define CELLSIM_EXPORT __attribute__((visibility("default")))
#endif

// The exports, declared from the shared list so that the compiler checks
// every definition below against the panel's calling forms.
extern "C" {
// Each list entry becomes a declaration of its name with the matching name##_fn function type. A
// definition below with different parameters or a different return type then fails to compile
// instead of exporting a mismatched symbol.
#define CELLSIM_DECLARE(name, params) CELLSIM_EXPORT name##_fn name;
KLV_ENTRY_POINTS(CELLSIM_DECLARE)
#undef CELLSIM_DECLARE
}

using namespace cellsim;

namespace {

// The value klvVersionGet reports.
constexpr int32_t kVersion = 0x00021700;
// These are the only Ei and robot handles the library hands out. klvLptEiHandleGet and
// klvRobotHandleGet return them for id 1, and CheckEi and CheckRobot accept nothing else.
constexpr KlvHandle kEiHandle = 0x4501;
constexpr KlvHandle kRobotHandle = 0x5201;

#define CELLSIM_INDEX(name, params) kIdx_##name,
// One enumerator per entry point, in the order of KLV_ENTRY_POINTS, with kIdxCount after the last.
// ENTER passes kIdx_name to the fault counter, which matches it against indices from
// EntryPointIndex and names the failing entry from kKlvEntryPointNames. All of these must follow
// the same order.
enum EntryIndex { KLV_ENTRY_POINTS(CELLSIM_INDEX) kIdxCount };
#undef CELLSIM_INDEX

// The lock of the library's state. A host calls from one thread almost
// always: the lock is then taken with one atomic exchange and given back
// with one store. A thread that finds it taken yields until it is free.
class CallLock {
 public:
  // The exchange claims the flag and returns its previous value. While that value was already
  // true, the thread spins on a relaxed load and yields. It retries the exchange only once the
  // flag reads false, so waiting threads do not keep writing to the flag.
  void lock() noexcept {
    while (taken_.exchange(true, std::memory_order_acquire)) {
      while (taken_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  // The release store pairs with the acquire exchange, so whatever the holder wrote is visible to
  // the next thread that takes the lock. The lock is not recursive: taking it twice on one thread
  // spins forever.
  void unlock() noexcept { taken_.store(false, std::memory_order_release); }

 private:
  // True while some thread holds the lock.
  std::atomic<bool> taken_{false};
};

// The one process-wide state the exports work on. Each export reads and changes it under mu.
struct Library {
  CallLock mu;
  SimClock clock;
  World world;  // everything the configuration and the calls set
  FaultInjection faults;
  StatusTexts texts;
  // Null when no view is published; Publish then does nothing.
  std::unique_ptr<ViewPublisher> view;

  // At unload, the event log is flushed and closed and the view is released.
  ~Library() { CloseOutputs(); }

  // Flushes before closing so that events still buffered reach the file. world.log is then set to
  // null so that nothing later writes to the closed stream. Used at unload, by klvConfigClear, and
  // before a new configuration's outputs are installed.
  void CloseOutputs() {
    if (world.log) {
      world.FlushLog();
      std::fclose(world.log);
      world.log = nullptr;
    }
    view.reset();
  }

  void FillSnapshot(CellSnapshot& s) const {
    // Zeroing the whole structure first means an unconfigured cell publishes only the header, with
    // every other field 0, and no stale bytes are left in padding.
    std::memset(&s, 0, sizeof s);
    // Version, size and the writer's process id are set in every snapshot, configured or not, so a
    // reader can check the layout and who wrote it.
    s.version = CELLSIM_SNAPSHOT_VERSION;
    s.size = sizeof s;
    s.writerPid = ProcessId();
    if (!world.configured) return;
    world.Fill(s);
    if (clock.driven) s.timeRunning = 0;  // time moves only when the host says so
  }

  // Called from PublishOnReturn's destructor on every exit of a klv entry, and directly by the
  // cellsim exports.
  void Publish() noexcept {
    if (!view) return;
    CellSnapshot s;
    FillSnapshot(s);
    view->Publish(s);
  }

  // Catches the world up to the clock's present, whether the clock runs in real time or is driven.
  // Before any configuration is loaded, there is no world to advance.
  void Advance() {
    if (!world.configured) return;
    world.AdvanceTo(clock.Now());
  }

  // Counts the call for the Ei drop and the injection. Non-zero: the call
  // fails with that status before doing anything. Called only while an
  // injection or a drop is armed: with nothing armed, counting changes
  // nothing.
  StatusCode CountCall(int index) {
    // Count fills text only when the call is to fail; texts.Dynamic then turns it into the status
    // the host receives.
    std::string text;
    if (faults.Count(index, world.configured, world, text)) return texts.Dynamic(kInjected, text);
    return kOk;
  }

  StatusCode CheckRobot(KlvHandle robot) const {
    // A missing configuration is reported before a wrong handle, so every robot call returns
    // kNoConfig until a configuration is loaded.
    if (!world.configured) return kNoConfig;
    if (!world.config.hasRobot || robot != kRobotHandle) return kBadRobot;
    return kOk;
  }

  StatusCode CheckEi(KlvHandle ei) const {
    if (!world.configured) return kNoConfig;
    if (!world.config.hasEi || ei != kEiHandle) return kBadEi;
    return kOk;
  }

  StatusCode CheckServo(KlvHandle robot, int32_t servo) const {
    if (StatusCode s = CheckRobot(robot)) return s;
    // Servos are numbered from 1. With four configured servos, 1 to 4 pass and 0 or 5 give
    // kBadNumber. The robot check runs first, so a bad handle is reported ahead of a bad number.
    if (servo < 1 || servo > static_cast<int32_t>(world.config.servos.size())) return kBadNumber;
    return kOk;
  }

  StatusCode CheckAux(KlvHandle robot, int32_t output) const {
    if (StatusCode s = CheckRobot(robot)) return s;
    // Same numbering as for servos, checked against the number of aux names in the configuration.
    if (output < 1 || output > static_cast<int32_t>(world.config.auxNames.size()))
      return kBadNumber;
    return kOk;
  }
};

// Made when the library is loaded, before any of its exports can be called.
Library gLibrary;

// The single access point to the library state; every export starts by calling it.
inline Library& L() {
  return gLibrary;
}

// An exception inside a call (memory for a text, a map or a vector ran out)
// ends the call with a status of its own instead of unwinding into the host.
// Called from a handler: the call's lock is released by then.
StatusCode Unexpected(const char* entry) noexcept {
  // Must run inside a catch handler. The bare throw rethrows the exception being handled so that
  // its type chooses the text: bad_alloc gives "out of memory", other standard exceptions give
  // their what(), and anything else keeps the default.
  const char* what = "an unexpected error";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    what = "out of memory";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  // Example: a bad_alloc in klvConfigFileLoad yields "klvConfigFileLoad could not complete the
  // call: out of memory."
  Library& g = L();
  char text[300];
  std::snprintf(text, sizeof text, "%s could not complete the call: %s.", entry, what);
  try {
    // The lock can be taken again here because the entry's lock_guard, declared inside the
    // function try block, was destroyed before the handler ran.
    std::lock_guard<CallLock> lock(g.mu);
    return g.texts.Dynamic(kInternal, text);
  } catch (...) {
    return kInternal;
  }
}

// The directory of this library's data files, from the installed layout:
// on Windows the library's own folder, the program folder.
std::string DataDirectory() {
  // The address of one of this library's own functions identifies the library's module file, not
  // the host's.
  std::string folder = ModuleFolder(reinterpret_cast<const void*>(&klvVersionGet));
  // An unknown folder gives an empty directory. A layout entry of "." means the library's folder
  // itself.
  if (folder.empty()) return "";
  if (std::strcmp(kDataDirFromLibrary, ".") == 0) return folder;
  return JoinPath(folder, kDataDirFromLibrary);
}

// The view name a configuration publishes under. The environment may move
// the default name: TROVIK_CELLSIM_VIEW=off publishes nothing under it,
// TROVIK_CELLSIM_VIEW=/name publishes there instead, so that a test suite
// keeps its cells off the name a developer's live view watches. A name the
// configuration chose itself stands. Empty: no view.
std::string ViewNameFor(const Config& config) {
  // A configuration that does not publish gets no name, whatever the environment says.
  if (!config.viewPublish) return "";
  const char* env = std::getenv("TROVIK_CELLSIM_VIEW");
  // The environment is consulted only when the configuration kept the default name and the
  // variable is set and non-empty.
  if (config.viewName != CELLSIM_VIEW_DEFAULT_NAME || env == nullptr || env[0] == '\0')
    return config.viewName;
  if (std::strcmp(env, "off") == 0) return "";
  // The variable is accepted only as a slash followed by a name with no further slash, at most 200
  // characters in all. "/tests" is used as given, while "tests" or "/a/b" fall back to the
  // configured name.
  if (env[0] == '/' && std::strchr(env + 1, '/') == nullptr && std::strlen(env) <= 200) return env;
  return config.viewName;
}

// Copies a text into a caller's buffer, NUL-terminated within size.
StatusCode CopyText(const std::string& text, char* buffer, int32_t size, int32_t* written) {
  // A null buffer, or a size of 0 or less, is rejected before anything is written. written may be
  // null.
  if (buffer == nullptr) return kNullArgument;
  if (size <= 0) return kBadSize;
  size_t n = text.size();
  StatusCode status = kOk;
  // Example: copying "Ei LPT1" (7 characters) with size 5 stores "Ei L" and a NUL, reports 4
  // written and returns kBufferTooSmall. With size 8 the text is copied whole and the call returns
  // kOk.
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
  // The size includes the terminating NUL, so an empty text gives 1. The matching Get call needs a
  // buffer at least this large to avoid kBufferTooSmall.
  if (size == nullptr) return kNullArgument;
  *size = static_cast<int32_t>(text.size() + 1);
  return kOk;
}

StatusCode StartResultStatus(Library& g, StartResult r, std::string_view macro) {
  // Busy and missing-script results map to fixed statuses; only an unknown macro gets a built
  // message.
  switch (r) {
    case StartResult::Ok:
      return kOk;
    case StartResult::NoScript:
      return kNoScript;
    case StartResult::Busy:
      return kBusy;
    case StartResult::UnknownMacro: {
      char text[200];
      // The macro is printed with an explicit length because a string_view need not end in NUL.
      // The length is capped at 64 characters.
      std::snprintf(text, sizeof text, "The script %s defines no macro '%.*s'.",
                    g.world.script.name.c_str(),
                    static_cast<int>(std::min<size_t>(macro.size(), 64)), macro.data());
      return g.texts.Dynamic(kUnknownMacro, text);
    }
  }
  // Reached only by a value outside the listed cases.
  return kOk;
}

// A latched cell fault is reported once, by the first status query or macro
// start after it.
StatusCode TakeFault(Library& g) {
  // The latch is cleared before the status is built, so only the caller that takes it sees
  // kCellFault. Later queries return kOk until another fault latches.
  if (!g.world.faultLatched) return kOk;
  g.world.faultLatched = false;
  return g.texts.Dynamic(kCellFault, g.world.faultText);
}

std::string EiName(const Library& g) {
  char text[32];
  // Example: lpt 2 gives "Ei LPT2".
  std::snprintf(text, sizeof text, "Ei LPT%d", g.world.config.lpt);
  return text;
}

std::string MacroList(const Library& g) {
  std::string list;
  // Names are listed in script order, joined by single newlines, with no trailing newline. A
  // script without macros gives an empty list of size 1.
  for (const Macro& m : g.world.script.macros) {
    if (!list.empty()) list += '\n';
    list += m.name;
  }
  return list;
}

StatusCode AssignScriptText(Library& g, std::string_view text, const std::string& name) {
  Script script;
  ParseError err;
  // The text is parsed into a local script, so on any error the assigned script stays untouched.
  if (!ParseScript(text, g.world.config, script, err)) {
    char msg[400];
    // The message names a line only when the parser reported one.
    if (err.line > 0) {
      std::snprintf(msg, sizeof msg, "Script error in %s, line %d: %s.", name.c_str(), err.line,
                    err.message.c_str());
    } else {
      std::snprintf(msg, sizeof msg, "Script error in %s: %s.", name.c_str(), err.message.c_str());
    }
    return g.texts.Dynamic(kScriptInvalid, msg);
  }
  script.name = name;
  g.world.AssignScript(std::move(script));
  // Bumps the counter read by klvRobotModScriptGet, so a host can see that a new script was
  // assigned.
  Bump(g.world.counters.script);
  return kOk;
}

}  // namespace

// Republishes the view when an entry call returns, still under the lock,
// so that a reader sees what the call did (a move started, a pause) at once.
struct PublishOnReturn {
  // ENTER declares this after the lock_guard, so it is destroyed first on every exit, including
  // early error returns and unwinding. The view is therefore published while the lock is still
  // held.
  Library& g;
  // ENTER advances the world before counting the call, so a call that fails by injection still
  // brings time up to now and rewrites the view. Armed is tested first, so nothing is counted
  // while nothing is armed.
  ~PublishOnReturn() { g.Publish(); }
};

// Every klv entry point starts here: lock, bring the world up to now, count
// the call for fault injection; the view is rewritten on the way out.
#define ENTER(name)                     \
  Library& g = L();                     \
  std::lock_guard<CallLock> lock(g.mu); \
  PublishOnReturn publish_{g};          \
  g.Advance();                          \
  if (StatusCode injected = g.faults.Armed() ? g.CountCall(kIdx_##name) : kOk) return injected

// Returns the first non-zero status. The do-while makes the macro a single statement that can
// follow an if.
#define CHECK(expr)                        \
  do {                                     \
    if (StatusCode s_ = (expr)) return s_; \
  } while (0)

// Rejects a null output pointer with kNullArgument before anything is written.
#define NEED(ptr)                               \
  do {                                          \
    if ((ptr) == nullptr) return kNullArgument; \
  } while (0)

// ---- Version, port, error texts

extern "C" StatusCode KLV_CALL klvVersionGet(int32_t* version) try {
  // Even calls that need no configuration go through ENTER, so they advance the world and can be
  // counted for an injected fault or an Ei drop.
  ENTER(klvVersionGet);
  NEED(version);
  *version = kVersion;
  return kOk;
} catch (...) {
  return Unexpected("klvVersionGet");
}

extern "C" StatusCode KLV_CALL klvLptPortAddrGet(int32_t lpt, int32_t* address) try {
  ENTER(klvLptPortAddrGet);
  NEED(address);
  static const int32_t kAddresses[] = {0x378, 0x278, 0x3BC};
  // Ports 1 to 3 index the table from 0. Any other number gives kBadNumber and leaves address
  // unchanged.
  if (lpt < 1 || lpt > 3) return kBadNumber;
  *address = kAddresses[lpt - 1];
  return kOk;
} catch (...) {
  return Unexpected("klvLptPortAddrGet");
}

extern "C" StatusCode KLV_CALL klvErrMsgSizeOf(StatusCode status, int32_t* size) try {
  ENTER(klvErrMsgSizeOf);
  // Works without a configuration. The size includes the NUL, for use with klvErrMsgGet.
  return SizeOf(g.texts.Describe(status), size);
} catch (...) {
  return Unexpected("klvErrMsgSizeOf");
}

extern "C" StatusCode KLV_CALL klvErrMsgGet(StatusCode status, char* buffer, int32_t size,
                                            int32_t* written) try {
  ENTER(klvErrMsgGet);
  return CopyText(g.texts.Describe(status), buffer, size, written);
} catch (...) {
  return Unexpected("klvErrMsgGet");
}

// ---- Config

extern "C" StatusCode KLV_CALL klvConfigModified(int32_t* modified) try {
  ENTER(klvConfigModified);
  NEED(modified);
  *modified = g.world.configured && g.world.configModified ? 1 : 0;
  return kOk;
} catch (...) {
  return Unexpected("klvConfigModified");
}

extern "C" StatusCode KLV_CALL klvConfigFileLoad(const char* fileName) try {
  ENTER(klvConfigFileLoad);
  NEED(fileName);
  // The file name is read up to 4096 characters. ReadDataFile is given the library's data
  // directory and fills found, whose folder later serves as the base for the event log.
  std::string name(fileName, strnlen(fileName, 4096));
  std::string text, found, problem;
  if (!ReadDataFile(name, DataDirectory(), text, found, problem)) {
    return g.texts.Dynamic(kConfigOpen,
                           "Cannot open the configuration file " + name + ": " + problem + ".");
  }
  // The configuration is parsed into a local Config, so a read or parse failure changes nothing of
  // the loaded configuration.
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
    return g.texts.Dynamic(kConfigInvalid, msg);
  }
  // Outputs first: if one cannot be opened, the previous configuration stays.
  FILE* log = nullptr;
  if (!config.eventLog.empty()) {
    g.world.FlushLog();  // the same file may be opened again
    // The folder of the configuration file that was found is passed as the base for the log's
    // name.
    if (!OpenEventLogFile(config.eventLog, FolderOf(found), log, problem)) {
      return g.texts.Dynamic(kLogOpen, problem);
    }
  }
  std::unique_ptr<ViewPublisher> view;
  std::string viewName = ViewNameFor(config);
  if (!viewName.empty()) {
    // An open publisher with the same name is carried over instead of being reopened. Nothing
    // after this branch returns early, so moving it out of g.view loses nothing.
    if (g.view && g.view->Name() == viewName) {
      view = std::move(g.view);
    } else {
      view = std::make_unique<ViewPublisher>();
      ViewPublisher::OpenResult r = view->Open(viewName, problem);
      if (r == ViewPublisher::OpenResult::kError) {
        // The newly opened log is closed, so a failed load leaves the current log and view in use.
        if (log) std::fclose(log);
        return g.texts.Dynamic(kViewOpen, problem);
      }
      // Another running cell owns the name: its view is left alone, and
      // this cell publishes none. Neither does a cell on a platform
      // without the view.
      if (r != ViewPublisher::OpenResult::kOpen) view.reset();
    }
  }
  // Only now are the old log and view closed. A carried-over view was already moved out of g.view,
  // so CloseOutputs does not touch it.
  g.CloseOutputs();
  g.view = std::move(view);
  g.clock.SetScale(config.timeScale);  // time so far at the old scale
  g.world.log = log;
  // The world is loaded with the present time of the rescaled clock.
  g.world.Load(config, name, g.clock.Now());
  // Apply arms only what the configuration sets. An injection or drop armed before the load stays
  // armed when the configuration names none.
  g.faults.Apply(config);
  return kOk;
} catch (...) {
  return Unexpected("klvConfigFileLoad");
}

extern "C" StatusCode KLV_CALL klvConfigFileSave(const char* fileName) try {
  ENTER(klvConfigFileSave);
  NEED(fileName);
  if (!g.world.configured) return kNoConfig;
  g.world.FlushLog();  // the run so far is on disk beside the saved configuration
  std::string problem;
  // Writes the current configuration, including changes made by the name and property setters.
  // configModified is cleared only after a successful write.
  if (!WriteWholeFile(fileName, FormatConfig(g.world.config), problem))
    return g.texts.Dynamic(kConfigSave, std::string("Cannot write ") + fileName + ": " + problem);
  g.world.configModified = false;
  return kOk;
} catch (...) {
  return Unexpected("klvConfigFileSave");
}

extern "C" StatusCode KLV_CALL klvConfigClear() try {
  ENTER(klvConfigClear);
  // The outputs are closed before the world is cleared. Injected faults and a pending Ei drop stay
  // armed.
  g.CloseOutputs();
  g.world.Clear();
  g.clock.SetScale(1.0);
  return kOk;
} catch (...) {
  return Unexpected("klvConfigClear");
}

extern "C" StatusCode KLV_CALL klvConfigNameSizeOf(int32_t* size) try {
  ENTER(klvConfigNameSizeOf);
  // Answers even when no configuration is loaded.
  return SizeOf(g.world.configName, size);
} catch (...) {
  return Unexpected("klvConfigNameSizeOf");
}

extern "C" StatusCode KLV_CALL klvConfigNameGet(char* buffer, int32_t size, int32_t* written) try {
  ENTER(klvConfigNameGet);
  return CopyText(g.world.configName, buffer, size, written);
} catch (...) {
  return Unexpected("klvConfigNameGet");
}

// ---- Mod counters

extern "C" StatusCode KLV_CALL klvModConfigNameGet(int32_t* mod) try {
  ENTER(klvModConfigNameGet);
  NEED(mod);
  *mod = g.world.counters.configName;
  return kOk;
} catch (...) {
  return Unexpected("klvModConfigNameGet");
}

extern "C" StatusCode KLV_CALL klvModHardwareGet(int32_t* mod) try {
  ENTER(klvModHardwareGet);
  // The load count and the hardware counter are added as unsigned 32-bit values, so the sum wraps
  // modulo 2^32 instead of overflowing signed arithmetic. The result is then cast back to int32.
  NEED(mod);
  *mod = static_cast<int32_t>(static_cast<uint32_t>(g.world.counters.loads) +
                              static_cast<uint32_t>(g.world.modHardware));
  return kOk;
} catch (...) {
  return Unexpected("klvModHardwareGet");
}

extern "C" StatusCode KLV_CALL klvModSensorsGet(int32_t* mod) try {
  ENTER(klvModSensorsGet);
  // The scan count is truncated to 32 bits; klvSwitchModGet returns the same value.
  NEED(mod);
  *mod = static_cast<int32_t>(g.world.scanCount);
  return kOk;
} catch (...) {
  return Unexpected("klvModSensorsGet");
}

extern "C" StatusCode KLV_CALL klvModRobotsGet(int32_t* mod) try {
  ENTER(klvModRobotsGet);
  NEED(mod);
  *mod = g.world.counters.robots;
  return kOk;
} catch (...) {
  return Unexpected("klvModRobotsGet");
}

extern "C" StatusCode KLV_CALL klvModPosAuxWaitGet(int32_t* mod) try {
  ENTER(klvModPosAuxWaitGet);
  // Bumped in this file by klvServoJump and klvAuxOutputSet.
  NEED(mod);
  *mod = g.world.modPosAuxWait;
  return kOk;
} catch (...) {
  return Unexpected("klvModPosAuxWaitGet");
}

// ---- LptEi

extern "C" StatusCode KLV_CALL klvLptEiHandleGet(int32_t id, KlvHandle* ei) try {
  ENTER(klvLptEiHandleGet);
  NEED(ei);
  // A loaded configuration without an Ei, or any id other than 1, gives handle 0 with kOk instead
  // of an error.
  if (!g.world.configured) return kNoConfig;
  *ei = (id == 1 && g.world.config.hasEi) ? kEiHandle : 0;
  return kOk;
} catch (...) {
  return Unexpected("klvLptEiHandleGet");
}

extern "C" StatusCode KLV_CALL klvLptEiNameSizeOf(KlvHandle ei, int32_t* size) try {
  ENTER(klvLptEiNameSizeOf);
  CHECK(g.CheckEi(ei));
  return SizeOf(EiName(g), size);
} catch (...) {
  return Unexpected("klvLptEiNameSizeOf");
}

extern "C" StatusCode KLV_CALL klvLptEiNameGet(KlvHandle ei, char* buffer, int32_t size,
                                               int32_t* written) try {
  ENTER(klvLptEiNameGet);
  CHECK(g.CheckEi(ei));
  return CopyText(EiName(g), buffer, size, written);
} catch (...) {
  return Unexpected("klvLptEiNameGet");
}

extern "C" StatusCode KLV_CALL klvLptEiPortInfoGet(KlvHandle ei, int32_t* lpt, int32_t* irq) try {
  ENTER(klvLptEiPortInfoGet);
  CHECK(g.CheckEi(ei));
  NEED(lpt);
  NEED(irq);
  *lpt = g.world.config.lpt;
  *irq = g.world.config.irq;
  return kOk;
} catch (...) {
  return Unexpected("klvLptEiPortInfoGet");
}

extern "C" StatusCode KLV_CALL klvLptEiMonitorSet(KlvHandle ei, int32_t on) try {
  ENTER(klvLptEiMonitorSet);
  CHECK(g.CheckEi(ei));
  // Any non-zero value is stored as 1.
  g.world.eiMonitor = on ? 1 : 0;
  return kOk;
} catch (...) {
  return Unexpected("klvLptEiMonitorSet");
}

extern "C" StatusCode KLV_CALL klvLptEiMonitorGet(KlvHandle ei, int32_t* on) try {
  ENTER(klvLptEiMonitorGet);
  CHECK(g.CheckEi(ei));
  NEED(on);
  *on = g.world.eiMonitor;
  return kOk;
} catch (...) {
  return Unexpected("klvLptEiMonitorGet");
}

extern "C" StatusCode KLV_CALL klvLptEiEnable(KlvHandle ei) try {
  ENTER(klvLptEiEnable);
  CHECK(g.CheckEi(ei));
  g.world.SetEiEnabled(true);
  return kOk;
} catch (...) {
  return Unexpected("klvLptEiEnable");
}

extern "C" StatusCode KLV_CALL klvLptEiDisable(KlvHandle ei) try {
  ENTER(klvLptEiDisable);
  CHECK(g.CheckEi(ei));
  g.world.SetEiEnabled(false);
  return kOk;
} catch (...) {
  return Unexpected("klvLptEiDisable");
}

extern "C" StatusCode KLV_CALL klvLptEiResponding(int32_t* responding) try {
  ENTER(klvLptEiResponding);
  NEED(responding);
  // Takes no handle, so only a loaded configuration is required. The answer is taken at the
  // world's current time, after ENTER advanced it.
  if (!g.world.configured) return kNoConfig;
  *responding = g.world.EiUp(g.world.now) ? 1 : 0;
  return kOk;
} catch (...) {
  return Unexpected("klvLptEiResponding");
}

extern "C" StatusCode KLV_CALL klvLptEiTimeoutSet(KlvHandle ei, int32_t milliseconds) try {
  ENTER(klvLptEiTimeoutSet);
  CHECK(g.CheckEi(ei));
  // A timeout of 0 is accepted; only negative timeouts are refused.
  if (milliseconds < 0) return kBadNumber;
  g.world.eiTimeoutMs = milliseconds;
  return kOk;
} catch (...) {
  return Unexpected("klvLptEiTimeoutSet");
}

extern "C" StatusCode KLV_CALL klvLptEiTimeoutGet(KlvHandle ei, int32_t* milliseconds) try {
  ENTER(klvLptEiTimeoutGet);
  CHECK(g.CheckEi(ei));
  NEED(milliseconds);
  *milliseconds = g.world.eiTimeoutMs;
  return kOk;
} catch (...) {
  return Unexpected("klvLptEiTimeoutGet");
}

extern "C" StatusCode KLV_CALL klvLptEiFreqGet(KlvHandle ei, int32_t* hertz) try {
  ENTER(klvLptEiFreqGet);
  CHECK(g.CheckEi(ei));
  NEED(hertz);
  // Rounds 1000 / scanMs to the nearest hertz by adding half the period first. scanMs 30 gives
  // 1015 / 30 = 33, and scanMs 3 gives 1001 / 3 = 333.
  int32_t period = g.world.config.scanMs;
  *hertz = (1000 + period / 2) / period;
  return kOk;
} catch (...) {
  return Unexpected("klvLptEiFreqGet");
}

// ---- Script

extern "C" StatusCode KLV_CALL klvScriptExecute(KlvHandle robot, int32_t mode) try {
  ENTER(klvScriptExecute);
  CHECK(g.CheckRobot(robot));
  // Only mode 1 is accepted; any other mode gives kBadMode before a fault is taken.
  if (mode != 1) return kBadMode;
  // A latched cell fault is returned once here, and nothing is started.
  CHECK(TakeFault(g));
  if (!g.world.hasScript) return kNoScript;
  // A script without macros reports the unknown-macro status under the name "(first)".
  if (g.world.script.macros.empty())
    return StartResultStatus(g, StartResult::UnknownMacro, "(first)");
  // The first macro in script order is the one that runs.
  std::string first = g.world.script.macros.front().name;
  return StartResultStatus(g, g.world.StartMacro(first), first);
} catch (...) {
  return Unexpected("klvScriptExecute");
}

extern "C" StatusCode KLV_CALL klvScriptLinesExecute(KlvHandle robot, const char* lines,
                                                     int32_t mode) try {
  ENTER(klvScriptLinesExecute);
  CHECK(g.CheckRobot(robot));
  NEED(lines);
  if (mode != 1) return kBadMode;
  CHECK(TakeFault(g));
  // Loose lines are refused while anything runs, before they are parsed.
  if (g.world.running) return kBusy;
  Macro m;
  // The text is read up to kMaxFileSize characters. It is parsed against the current configuration
  // and the assigned script, if any, under the name "(lines)". No parse outcome stops the call
  // here; StartLoose receives the built macro.
  ParseLines(std::string_view(lines, strnlen(lines, kMaxFileSize)), g.world.config,
             g.world.hasScript ? &g.world.script : nullptr, "(lines)", m);
  return StartResultStatus(g, g.world.StartLoose(std::move(m)), "(lines)");
} catch (...) {
  return Unexpected("klvScriptLinesExecute");
}

extern "C" StatusCode KLV_CALL klvScriptLinesSyntaxCheck(KlvHandle robot, const char* lines,
                                                         int32_t* ok) try {
  ENTER(klvScriptLinesSyntaxCheck);
  CHECK(g.CheckRobot(robot));
  NEED(lines);
  NEED(ok);
  Macro m;
  ParseLines(std::string_view(lines, strnlen(lines, kMaxFileSize)), g.world.config,
             g.world.hasScript ? &g.world.script : nullptr, "(lines)", m);
  // The syntax record is replaced only when FirstError finds a statement, so a clean check leaves
  // an earlier error readable.
  const Stmt* e = FirstError(m);
  *ok = e ? 0 : 1;
  if (e) g.world.syntax = {m.name, e->token, e->message, e->row, e->col};
  return kOk;
} catch (...) {
  return Unexpected("klvScriptLinesSyntaxCheck");
}

extern "C" StatusCode KLV_CALL klvScriptMacroListSizeOf(KlvHandle robot, int32_t* size) try {
  ENTER(klvScriptMacroListSizeOf);
  CHECK(g.CheckRobot(robot));
  return SizeOf(MacroList(g), size);
} catch (...) {
  return Unexpected("klvScriptMacroListSizeOf");
}

extern "C" StatusCode KLV_CALL klvScriptMacroListGet(KlvHandle robot, char* buffer, int32_t size,
                                                     int32_t* written) try {
  ENTER(klvScriptMacroListGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(MacroList(g), buffer, size, written);
} catch (...) {
  return Unexpected("klvScriptMacroListGet");
}

extern "C" StatusCode KLV_CALL klvScriptMacroExecute(KlvHandle robot, const char* macro,
                                                     int32_t mode) try {
  ENTER(klvScriptMacroExecute);
  CHECK(g.CheckRobot(robot));
  NEED(macro);
  if (mode != 1) return kBadMode;
  CHECK(TakeFault(g));
  // The macro name is read up to 256 characters. An unknown name comes back as UnknownMacro, and
  // the message names it.
  std::string_view name(macro, strnlen(macro, 256));
  return StartResultStatus(g, g.world.StartMacro(name), name);
} catch (...) {
  return Unexpected("klvScriptMacroExecute");
}

extern "C" StatusCode KLV_CALL klvScriptPause(KlvHandle robot) try {
  ENTER(klvScriptPause);
  CHECK(g.CheckRobot(robot));
  // Pause and unpause both go through SetPaused, the same call klvServoPowerAll uses to re-apply
  // the hold.
  g.world.SetPaused(true);
  return kOk;
} catch (...) {
  return Unexpected("klvScriptPause");
}

extern "C" StatusCode KLV_CALL klvScriptUnPause(KlvHandle robot) try {
  ENTER(klvScriptUnPause);
  CHECK(g.CheckRobot(robot));
  g.world.SetPaused(false);
  return kOk;
} catch (...) {
  return Unexpected("klvScriptUnPause");
}

extern "C" StatusCode KLV_CALL klvScriptHalt(KlvHandle robot) try {
  ENTER(klvScriptHalt);
  CHECK(g.CheckRobot(robot));
  // This is the same halt as klvRobotHalt.
  g.world.Halt(event_log::kHowHalt);
  return kOk;
} catch (...) {
  return Unexpected("klvScriptHalt");
}

extern "C" StatusCode KLV_CALL klvScriptRunning(KlvHandle robot, int32_t* running) try {
  ENTER(klvScriptRunning);
  CHECK(g.CheckRobot(robot));
  NEED(running);
  // A polling host sees a latched fault once, from the first running query after it.
  CHECK(TakeFault(g));
  *running = g.world.running ? 1 : 0;
  return kOk;
} catch (...) {
  return Unexpected("klvScriptRunning");
}

extern "C" StatusCode KLV_CALL klvScriptLineCurGet(KlvHandle robot, int32_t* line) try {
  ENTER(klvScriptLineCurGet);
  CHECK(g.CheckRobot(robot));
  NEED(line);
  *line = g.world.CurrentLine();
  return kOk;
} catch (...) {
  return Unexpected("klvScriptLineCurGet");
}

// ---- Robot

extern "C" StatusCode KLV_CALL klvRobotCreate(const char* name, KlvHandle* robot) try {
  ENTER(klvRobotCreate);
  (void)name;
  (void)robot;
  return kUnsupported;  // the one robot comes from the configuration
} catch (...) {
  return Unexpected("klvRobotCreate");
}

extern "C" StatusCode KLV_CALL klvRobotDelete(KlvHandle robot) try {
  ENTER(klvRobotDelete);
  (void)robot;
  return kUnsupported;
} catch (...) {
  return Unexpected("klvRobotDelete");
}

extern "C" StatusCode KLV_CALL klvRobotHandleGet(int32_t id, KlvHandle* robot) try {
  ENTER(klvRobotHandleGet);
  NEED(robot);
  // As for the Ei handle: id 1 with a robot configured gives kRobotHandle, and anything else gives
  // 0.
  if (!g.world.configured) return kNoConfig;
  *robot = (id == 1 && g.world.config.hasRobot) ? kRobotHandle : 0;
  return kOk;
} catch (...) {
  return Unexpected("klvRobotHandleGet");
}

extern "C" StatusCode KLV_CALL klvRobotNameSet(KlvHandle robot, const char* name) try {
  ENTER(klvRobotNameSet);
  CHECK(g.CheckRobot(robot));
  NEED(name);
  // Reading at most kMaxNameLength + 1 characters is enough to detect an overlong name without
  // scanning further. Names containing '#' or a newline are refused too, all with kBadNumber.
  size_t n = strnlen(name, kMaxNameLength + 1);
  if (n > static_cast<size_t>(kMaxNameLength) || std::memchr(name, '#', n) ||
      std::memchr(name, '\n', n)) {
    return kBadNumber;
  }
  g.world.config.robotName.assign(name, n);
  // The name lives in the configuration, so the configuration is marked modified and the counter
  // read by klvRobotModNameGet is bumped.
  g.world.configModified = true;
  Bump(g.world.counters.robotName);
  return kOk;
} catch (...) {
  return Unexpected("klvRobotNameSet");
}

extern "C" StatusCode KLV_CALL klvRobotNameSizeOf(KlvHandle robot, int32_t* size) try {
  ENTER(klvRobotNameSizeOf);
  CHECK(g.CheckRobot(robot));
  return SizeOf(g.world.config.robotName, size);
} catch (...) {
  return Unexpected("klvRobotNameSizeOf");
}

extern "C" StatusCode KLV_CALL klvRobotNameGet(KlvHandle robot, char* buffer, int32_t size,
                                               int32_t* written) try {
  ENTER(klvRobotNameGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.config.robotName, buffer, size, written);
} catch (...) {
  return Unexpected("klvRobotNameGet");
}

extern "C" StatusCode KLV_CALL klvRobotServoCountGet(KlvHandle robot, int32_t* count) try {
  ENTER(klvRobotServoCountGet);
  CHECK(g.CheckRobot(robot));
  NEED(count);
  *count = static_cast<int32_t>(g.world.config.servos.size());
  return kOk;
} catch (...) {
  return Unexpected("klvRobotServoCountGet");
}

extern "C" StatusCode KLV_CALL klvRobotAuxOutputCountGet(KlvHandle robot, int32_t* count) try {
  ENTER(klvRobotAuxOutputCountGet);
  CHECK(g.CheckRobot(robot));
  NEED(count);
  *count = static_cast<int32_t>(g.world.config.auxNames.size());
  return kOk;
} catch (...) {
  return Unexpected("klvRobotAuxOutputCountGet");
}

extern "C" StatusCode KLV_CALL klvRobotServoAssign(KlvHandle robot, int32_t servo,
                                                   int32_t channel) try {
  ENTER(klvRobotServoAssign);
  CHECK(g.CheckServo(robot, servo));
  // Channels 1 to 32 are accepted. Unassigning stores 0, which klvServoEiInfoGet then reports.
  if (channel < 1 || channel > 32) return kBadNumber;
  g.world.servoChannel[servo - 1] = channel;
  return kOk;
} catch (...) {
  return Unexpected("klvRobotServoAssign");
}

extern "C" StatusCode KLV_CALL klvRobotServoUnassign(KlvHandle robot, int32_t servo) try {
  ENTER(klvRobotServoUnassign);
  CHECK(g.CheckServo(robot, servo));
  g.world.servoChannel[servo - 1] = 0;
  return kOk;
} catch (...) {
  return Unexpected("klvRobotServoUnassign");
}

extern "C" StatusCode KLV_CALL klvRobotAuxOutputAssign(KlvHandle robot, int32_t output,
                                                       int32_t channel) try {
  ENTER(klvRobotAuxOutputAssign);
  CHECK(g.CheckAux(robot, output));
  // Same channel range as for servos; 0 again marks an unassigned output.
  if (channel < 1 || channel > 32) return kBadNumber;
  g.world.auxChannel[output - 1] = channel;
  return kOk;
} catch (...) {
  return Unexpected("klvRobotAuxOutputAssign");
}

extern "C" StatusCode KLV_CALL klvRobotAuxOutputUnassign(KlvHandle robot, int32_t output) try {
  ENTER(klvRobotAuxOutputUnassign);
  CHECK(g.CheckAux(robot, output));
  g.world.auxChannel[output - 1] = 0;
  return kOk;
} catch (...) {
  return Unexpected("klvRobotAuxOutputUnassign");
}

extern "C" StatusCode KLV_CALL klvRobotScriptFileAssign(KlvHandle robot, const char* fileName) try {
  ENTER(klvRobotScriptFileAssign);
  CHECK(g.CheckRobot(robot));
  NEED(fileName);
  // The file is looked up the same way as a configuration file. The name given, not the found
  // path, becomes the script's name.
  std::string name(fileName, strnlen(fileName, 4096));
  std::string text, found, problem;
  if (!ReadDataFile(name, DataDirectory(), text, found, problem)) {
    return g.texts.Dynamic(kScriptOpen,
                           "Cannot open the script file " + name + ": " + problem + ".");
  }
  return AssignScriptText(g, text, name);
} catch (...) {
  return Unexpected("klvRobotScriptFileAssign");
}

extern "C" StatusCode KLV_CALL klvRobotScriptAssign(KlvHandle robot, const char* scriptText) try {
  ENTER(klvRobotScriptAssign);
  CHECK(g.CheckRobot(robot));
  NEED(scriptText);
  // Text passed directly is named "(text)", which klvRobotScriptNameGet then returns.
  return AssignScriptText(g, std::string_view(scriptText, strnlen(scriptText, kMaxFileSize + 1)),
                          "(text)");
} catch (...) {
  return Unexpected("klvRobotScriptAssign");
}

extern "C" StatusCode KLV_CALL klvRobotScriptNameSizeOf(KlvHandle robot, int32_t* size) try {
  ENTER(klvRobotScriptNameSizeOf);
  CHECK(g.CheckRobot(robot));
  // With no script assigned, the name reads as empty, size 1.
  return SizeOf(g.world.hasScript ? g.world.script.name : std::string(), size);
} catch (...) {
  return Unexpected("klvRobotScriptNameSizeOf");
}

extern "C" StatusCode KLV_CALL klvRobotScriptNameGet(KlvHandle robot, char* buffer, int32_t size,
                                                     int32_t* written) try {
  ENTER(klvRobotScriptNameGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.hasScript ? g.world.script.name : std::string(), buffer, size, written);
} catch (...) {
  return Unexpected("klvRobotScriptNameGet");
}

extern "C" StatusCode KLV_CALL klvRobotScriptSizeOf(KlvHandle robot, int32_t* size) try {
  ENTER(klvRobotScriptSizeOf);
  CHECK(g.CheckRobot(robot));
  // The text is read whether or not hasScript is set.
  return SizeOf(g.world.script.text, size);
} catch (...) {
  return Unexpected("klvRobotScriptSizeOf");
}

extern "C" StatusCode KLV_CALL klvRobotScriptGet(KlvHandle robot, char* buffer, int32_t size,
                                                 int32_t* written) try {
  ENTER(klvRobotScriptGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.script.text, buffer, size, written);
} catch (...) {
  return Unexpected("klvRobotScriptGet");
}

extern "C" StatusCode KLV_CALL klvRobotActionGet(KlvHandle robot, int32_t* action) try {
  ENTER(klvRobotActionGet);
  CHECK(g.CheckRobot(robot));
  NEED(action);
  *action = static_cast<int32_t>(g.world.CurrentAction());
  return kOk;
} catch (...) {
  return Unexpected("klvRobotActionGet");
}

extern "C" StatusCode KLV_CALL klvRobotRestart(KlvHandle robot) try {
  ENTER(klvRobotRestart);
  CHECK(g.CheckRobot(robot));
  g.world.Restart();
  return kOk;
} catch (...) {
  return Unexpected("klvRobotRestart");
}

// Robot properties: 1 action_ms, 2 step_ms, 3 gripper_aux.
extern "C" StatusCode KLV_CALL klvRobotPropertySet(KlvHandle robot, int32_t property,
                                                   int32_t value) try {
  ENTER(klvRobotPropertySet);
  CHECK(g.CheckRobot(robot));
  Config& c = g.world.config;
  switch (property) {
    case 1:
    case 2:
      // Action and step times take 1 to 600000 ms. The gripper output takes 0 up to the number of
      // aux outputs, for example 0 to 2 with two outputs.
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
  // Marked modified so that klvConfigModified reports it. Unlike the servo properties, no mod
  // counter is bumped.
  g.world.configModified = true;
  return kOk;
} catch (...) {
  return Unexpected("klvRobotPropertySet");
}

extern "C" StatusCode KLV_CALL klvRobotPropertyGet(KlvHandle robot, int32_t property,
                                                   int32_t* value) try {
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
} catch (...) {
  return Unexpected("klvRobotPropertyGet");
}

// Stage: 0 idle, 1 running, 2 running but held (paused, Ei down, power off).
extern "C" StatusCode KLV_CALL klvRobotStageGet(KlvHandle robot, int32_t* stage) try {
  ENTER(klvRobotStageGet);
  CHECK(g.CheckRobot(robot));
  // Stage 2 comes from world.frozen and counts only while something is running.
  NEED(stage);
  *stage = !g.world.running ? 0 : (g.world.frozen ? 2 : 1);
  return kOk;
} catch (...) {
  return Unexpected("klvRobotStageGet");
}

extern "C" StatusCode KLV_CALL klvRobotHalt(KlvHandle robot) try {
  ENTER(klvRobotHalt);
  CHECK(g.CheckRobot(robot));
  g.world.Halt(event_log::kHowHalt);
  return kOk;
} catch (...) {
  return Unexpected("klvRobotHalt");
}

// ---- RobotMod

extern "C" StatusCode KLV_CALL klvRobotModMoveGet(KlvHandle robot, int32_t* mod) try {
  ENTER(klvRobotModMoveGet);
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.world.modMove;
  return kOk;
} catch (...) {
  return Unexpected("klvRobotModMoveGet");
}

extern "C" StatusCode KLV_CALL klvRobotModNameGet(KlvHandle robot, int32_t* mod) try {
  ENTER(klvRobotModNameGet);
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.world.counters.robotName;
  return kOk;
} catch (...) {
  return Unexpected("klvRobotModNameGet");
}

extern "C" StatusCode KLV_CALL klvRobotModScriptGet(KlvHandle robot, int32_t* mod) try {
  ENTER(klvRobotModScriptGet);
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.world.counters.script;
  return kOk;
} catch (...) {
  return Unexpected("klvRobotModScriptGet");
}

extern "C" StatusCode KLV_CALL klvRobotModDefGet(KlvHandle robot, int32_t* mod) try {
  ENTER(klvRobotModDefGet);
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.world.counters.def;
  return kOk;
} catch (...) {
  return Unexpected("klvRobotModDefGet");
}

extern "C" StatusCode KLV_CALL klvRobotModServoPropsGet(KlvHandle robot, int32_t* mod) try {
  ENTER(klvRobotModServoPropsGet);
  CHECK(g.CheckRobot(robot));
  NEED(mod);
  *mod = g.world.counters.servoProps;
  return kOk;
} catch (...) {
  return Unexpected("klvRobotModServoPropsGet");
}

// ---- Servo

extern "C" StatusCode KLV_CALL klvServoPhasesGet(KlvHandle robot, int32_t servo,
                                                 int32_t* phase) try {
  ENTER(klvServoPhasesGet);
  CHECK(g.CheckServo(robot, servo));
  // Compares the world's position with the target; phase 1 means the servo has not yet reached it.
  NEED(phase);
  *phase = g.world.ServoPosition(servo - 1) != g.world.servos[servo - 1].target ? 1 : 0;
  return kOk;
} catch (...) {
  return Unexpected("klvServoPhasesGet");
}

extern "C" StatusCode KLV_CALL klvServoJump(KlvHandle robot, int32_t servo, int32_t position) try {
  ENTER(klvServoJump);
  CHECK(g.CheckServo(robot, servo));
  const ServoConfig& sc = g.world.config.servos[servo - 1];
  // The range is checked before the busy test, so a bad position reports kBadNumber even while a
  // script runs.
  if (position < sc.minimum || position > sc.maximum) return kBadNumber;
  if (g.world.running) return kBusy;
  // Setting position and target together makes the jump instant: klvServoPhasesGet reads 0 right
  // after. modPosAuxWait changes so that a poller notices the new position.
  g.world.servos[servo - 1].position = g.world.servos[servo - 1].target = position;
  Bump(g.world.modPosAuxWait);
  return kOk;
} catch (...) {
  return Unexpected("klvServoJump");
}

extern "C" StatusCode KLV_CALL klvServoStartMoving(KlvHandle robot, int32_t servo, int32_t target,
                                                   int32_t speed) try {
  ENTER(klvServoStartMoving);
  CHECK(g.CheckServo(robot, servo));
  const ServoConfig& sc = g.world.config.servos[servo - 1];
  // Speed 0 passes this check, though the speed property requires at least 1.
  if (target < sc.minimum || target > sc.maximum || speed < 0 || speed > 100000) return kBadNumber;
  // Argument errors are reported before a latched fault; the fault then stops the move from
  // starting.
  CHECK(TakeFault(g));
  return StartResultStatus(g, g.world.StartManualMove(servo - 1, target, speed), "(manual move)");
} catch (...) {
  return Unexpected("klvServoStartMoving");
}

extern "C" StatusCode KLV_CALL klvServoStopMoving(KlvHandle robot, int32_t servo) try {
  ENTER(klvServoStopMoving);
  CHECK(g.CheckServo(robot, servo));
  // Only a running Move statement with a target on this servo is halted, and the whole statement
  // stops with it. Otherwise the call does nothing and still returns kOk. Targets hold servo
  // indices from 0, hence servo - 1.
  const Stmt* s = g.world.running ? g.world.current : nullptr;
  if (s && s->op == Op::Move) {
    for (int k = 0; k < s->targetCount; ++k) {
      if (s->targets[k].servo == servo - 1) {
        g.world.Halt(event_log::kHowServoStopped);
        break;
      }
    }
  }
  return kOk;
} catch (...) {
  return Unexpected("klvServoStopMoving");
}

extern "C" StatusCode KLV_CALL klvServoPowerAll(KlvHandle robot, int32_t on) try {
  ENTER(klvServoPowerAll);
  CHECK(g.CheckRobot(robot));
  g.world.servoPower = on != 0;
  g.world.SetPaused(g.world.paused);  // holds or releases the running move
  return kOk;
} catch (...) {
  return Unexpected("klvServoPowerAll");
}

// Servo properties: 1 min, 2 max, 3 home, 4 speed, 5 position (read only).
extern "C" StatusCode KLV_CALL klvServoPropertySet(KlvHandle robot, int32_t servo, int32_t property,
                                                   int32_t value) try {
  ENTER(klvServoPropertySet);
  CHECK(g.CheckServo(robot, servo));
  // Works on a copy, so a rejected change leaves the configuration as it was.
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
  // Example: with minimum 0, maximum 100 and home 50, setting maximum to 40 puts home above it and
  // fails. Setting home to 80 passes.
  if (sc.minimum > sc.maximum || sc.home < sc.minimum || sc.home > sc.maximum || sc.speed < 1 ||
      sc.speed > 100000 || sc.minimum < -100000 || sc.maximum > 100000) {
    return kBadNumber;
  }
  // The change is committed only after the whole set is valid. The configuration is marked
  // modified, and the counter read by klvRobotModServoPropsGet is bumped.
  g.world.config.servos[servo - 1] = sc;
  g.world.configModified = true;
  Bump(g.world.counters.servoProps);
  return kOk;
} catch (...) {
  return Unexpected("klvServoPropertySet");
}

extern "C" StatusCode KLV_CALL klvServoPropertyGet(KlvHandle robot, int32_t servo, int32_t property,
                                                   int32_t* value) try {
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
    // Property 5 is the live position from the world, not a configured value.
    case 5:
      *value = g.world.ServoPosition(servo - 1);
      return kOk;
    default:
      return kBadNumber;
  }
} catch (...) {
  return Unexpected("klvServoPropertyGet");
}

extern "C" StatusCode KLV_CALL klvServoEiInfoGet(KlvHandle robot, int32_t servo,
                                                 int32_t* channel) try {
  ENTER(klvServoEiInfoGet);
  CHECK(g.CheckServo(robot, servo));
  NEED(channel);
  *channel = g.world.servoChannel[servo - 1];
  return kOk;
} catch (...) {
  return Unexpected("klvServoEiInfoGet");
}

// ---- AuxOutput

extern "C" StatusCode KLV_CALL klvAuxOutputSet(KlvHandle robot, int32_t output, int32_t value) try {
  ENTER(klvAuxOutputSet);
  CHECK(g.CheckAux(robot, output));
  // Any non-zero value is stored as 1, and the counter shared with klvServoJump is bumped.
  g.world.aux[output - 1] = value != 0 ? 1 : 0;
  Bump(g.world.modPosAuxWait);
  return kOk;
} catch (...) {
  return Unexpected("klvAuxOutputSet");
}

extern "C" StatusCode KLV_CALL klvAuxOutputGet(KlvHandle robot, int32_t output,
                                               int32_t* value) try {
  ENTER(klvAuxOutputGet);
  CHECK(g.CheckAux(robot, output));
  NEED(value);
  *value = g.world.aux[output - 1];
  return kOk;
} catch (...) {
  return Unexpected("klvAuxOutputGet");
}

extern "C" StatusCode KLV_CALL klvAuxOutputEiInfoGet(KlvHandle robot, int32_t output,
                                                     int32_t* channel) try {
  ENTER(klvAuxOutputEiInfoGet);
  CHECK(g.CheckAux(robot, output));
  NEED(channel);
  *channel = g.world.auxChannel[output - 1];
  return kOk;
} catch (...) {
  return Unexpected("klvAuxOutputEiInfoGet");
}

// ---- Adc: the simulated cell has no analogue inputs.

extern "C" StatusCode KLV_CALL klvAdcValueGet(KlvHandle ei, int32_t channel, int32_t* value) try {
  // The Adc calls still pass through ENTER, so they advance the world and can be counted or fail
  // by injection before returning kUnsupported.
  ENTER(klvAdcValueGet);
  (void)ei;
  (void)channel;
  (void)value;
  return kUnsupported;
} catch (...) {
  return Unexpected("klvAdcValueGet");
}

extern "C" StatusCode KLV_CALL klvAdcModGet(KlvHandle ei, int32_t channel, int32_t* mod) try {
  ENTER(klvAdcModGet);
  (void)ei;
  (void)channel;
  (void)mod;
  return kUnsupported;
} catch (...) {
  return Unexpected("klvAdcModGet");
}

// ---- Switch

extern "C" StatusCode KLV_CALL klvSwitchValueGet(KlvHandle ei, int32_t switchNumber,
                                                 int32_t* value) try {
  ENTER(klvSwitchValueGet);
  CHECK(g.CheckEi(ei));
  NEED(value);
  // Switch numbers run from 1 to CELLSIM_SWITCH_COUNT.
  if (switchNumber < 1 || switchNumber > CELLSIM_SWITCH_COUNT) return kBadNumber;
  *value = g.world.switches[switchNumber - 1];
  return kOk;
} catch (...) {
  return Unexpected("klvSwitchValueGet");
}

extern "C" StatusCode KLV_CALL klvSwitchModGet(KlvHandle ei, int32_t switchNumber,
                                               int32_t* mod) try {
  ENTER(klvSwitchModGet);
  CHECK(g.CheckEi(ei));
  NEED(mod);
  // The counter returned is the scan count, the same value for every valid switch.
  if (switchNumber < 1 || switchNumber > CELLSIM_SWITCH_COUNT) return kBadNumber;
  *mod = static_cast<int32_t>(g.world.scanCount);
  return kOk;
} catch (...) {
  return Unexpected("klvSwitchModGet");
}

// ---- SyntaxErr

extern "C" StatusCode KLV_CALL klvSyntaxErr(KlvHandle robot, int32_t* occurred) try {
  ENTER(klvSyntaxErr);
  CHECK(g.CheckRobot(robot));
  // Reads the syntaxError flag, which is separate from the syntax record that
  // klvScriptLinesSyntaxCheck fills.
  NEED(occurred);
  *occurred = g.world.syntaxError ? 1 : 0;
  return kOk;
} catch (...) {
  return Unexpected("klvSyntaxErr");
}

extern "C" StatusCode KLV_CALL klvSyntaxErrNameSizeOf(KlvHandle robot, int32_t* size) try {
  ENTER(klvSyntaxErrNameSizeOf);
  CHECK(g.CheckRobot(robot));
  return SizeOf(g.world.syntax.name, size);
} catch (...) {
  return Unexpected("klvSyntaxErrNameSizeOf");
}

extern "C" StatusCode KLV_CALL klvSyntaxErrNameGet(KlvHandle robot, char* buffer, int32_t size,
                                                   int32_t* written) try {
  ENTER(klvSyntaxErrNameGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.syntax.name, buffer, size, written);
} catch (...) {
  return Unexpected("klvSyntaxErrNameGet");
}

extern "C" StatusCode KLV_CALL klvSyntaxErrTokenSizeOf(KlvHandle robot, int32_t* size) try {
  ENTER(klvSyntaxErrTokenSizeOf);
  CHECK(g.CheckRobot(robot));
  return SizeOf(g.world.syntax.token, size);
} catch (...) {
  return Unexpected("klvSyntaxErrTokenSizeOf");
}

extern "C" StatusCode KLV_CALL klvSyntaxErrTokenGet(KlvHandle robot, char* buffer, int32_t size,
                                                    int32_t* written) try {
  ENTER(klvSyntaxErrTokenGet);
  CHECK(g.CheckRobot(robot));
  return CopyText(g.world.syntax.token, buffer, size, written);
} catch (...) {
  return Unexpected("klvSyntaxErrTokenGet");
}

extern "C" StatusCode KLV_CALL klvSyntaxErrRowGet(KlvHandle robot, int32_t* row) try {
  ENTER(klvSyntaxErrRowGet);
  CHECK(g.CheckRobot(robot));
  NEED(row);
  *row = g.world.syntax.row;
  return kOk;
} catch (...) {
  return Unexpected("klvSyntaxErrRowGet");
}

extern "C" StatusCode KLV_CALL klvSyntaxErrColGet(KlvHandle robot, int32_t* column) try {
  ENTER(klvSyntaxErrColGet);
  CHECK(g.CheckRobot(robot));
  NEED(column);
  *column = g.world.syntax.col;
  return kOk;
} catch (...) {
  return Unexpected("klvSyntaxErrColGet");
}

// ---- Extra exports

extern "C" {

// These exports take the lock directly instead of using ENTER, so they are never counted for an Ei
// drop or an injected fault.
CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimSnapshotGet(CellSnapshot* out, int32_t size) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  g.Advance();
  // Publishing before the argument checks rewrites the view even when the call then fails.
  g.Publish();
  if (out == nullptr) return kNullArgument;
  // At least two 32-bit fields must fit. A buffer smaller than the snapshot receives only its
  // first size bytes; a larger one receives the whole snapshot and nothing past it.
  if (size < static_cast<int32_t>(2 * sizeof(int32_t))) return kBadSize;
  CellSnapshot s;
  g.FillSnapshot(s);
  std::memcpy(out, &s, std::min<size_t>(static_cast<size_t>(size), sizeof s));
  return kOk;
} catch (...) {
  return Unexpected("cellsimSnapshotGet");
}

CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimClockUseDriven(int32_t on) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  // The world is advanced right after the switch, from the clock in its new mode.
  g.clock.SetDriven(on != 0);
  g.Advance();
  g.Publish();  // a reader must know at once whether time runs by itself
  return kOk;
} catch (...) {
  return Unexpected("cellsimClockUseDriven");
}

CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimClockAdvance(int32_t milliseconds) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  // Only a driven clock can be advanced. Negative steps give kBadNumber, and a free-running clock
  // gives kBadMode.
  if (milliseconds < 0) return kBadNumber;
  if (!g.clock.driven) return kBadMode;
  // The world is then brought to the new time and the view is republished.
  g.clock.Advance(milliseconds);
  g.Advance();
  g.Publish();
  return kOk;
} catch (...) {
  return Unexpected("cellsimClockAdvance");
}

CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimClockNow(int64_t* milliseconds) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  if (milliseconds == nullptr) return kNullArgument;
  // Reports milliseconds since world.start after advancing, or 0 when no configuration is loaded.
  g.Advance();
  g.Publish();
  *milliseconds = g.world.configured ? g.world.now - g.world.start : 0;
  return kOk;
} catch (...) {
  return Unexpected("cellsimClockNow");
}

CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimFaultInject(const char* entryName, int32_t afterCalls,
                                                       int32_t persistent) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  if (entryName == nullptr) return kNullArgument;
  // "*" arms every entry point as index -1. A name EntryPointIndex does not know gives a negative
  // index and kBadNumber, as does a negative count.
  int index = std::strcmp(entryName, "*") == 0 ? -1 : EntryPointIndex(entryName);
  if ((index < 0 && std::strcmp(entryName, "*") != 0) || afterCalls < 0) return kBadNumber;
  // Re-arming replaces any earlier injection and restarts its call count.
  g.faults.Inject(index, afterCalls, persistent != 0);
  return kOk;
} catch (...) {
  return Unexpected("cellsimFaultInject");
}

CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimEiDropAfter(int32_t calls, int32_t durationMs) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  // A count of 0 starts the outage on the next call counted while a configuration is loaded. The
  // duration must be at least 1 ms.
  if (calls < 0 || durationMs < 1) return kBadNumber;
  g.faults.DropEiAfter(calls, durationMs);
  return kOk;
} catch (...) {
  return Unexpected("cellsimEiDropAfter");
}

CELLSIM_EXPORT int32_t CELLSIM_CALL cellsimFaultClear(void) try {
  Library& g = L();
  std::lock_guard<CallLock> lock(g.mu);
  // Disarms both the injection and a pending drop. An outage that has already started is not ended
  // here.
  g.faults.Clear();
  return kOk;
} catch (...) {
  return Unexpected("cellsimFaultClear");
}

}  // extern "C"
