// The state of the simulated cell library behind its exports: one per
// process, guarded by one lock so that a second thread of the host cannot
// tear it, and the small helpers the exports share.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "cellsim/cellsim_api.h"
#include "cellsim/clock.h"
#include "cellsim/config.h"
#include "cellsim/event_log.h"
#include "cellsim/fault_injection.h"
#include "cellsim/process_id.h"
#include "cellsim/status.h"
#include "cellsim/status_text.h"
#include "cellsim/view_publisher.h"
#include "cellsim/world.h"
#include "robotlib/klv_api.h"

namespace cellsim {

inline constexpr int32_t kVersion = 0x00021700;
inline constexpr KlvHandle kEiHandle = 0x4501;
inline constexpr KlvHandle kRobotHandle = 0x5201;

// The lock of the library's state. A host calls from one thread almost
// always: the lock is then taken with one atomic exchange and given back
// with one store. A thread that finds it taken yields until it is free.
class CallLock {
 public:
  void lock() noexcept {
    while (taken_.exchange(true, std::memory_order_acquire)) {
      while (taken_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() noexcept { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};

struct Library {
  CallLock mu;
  SimClock clock;
  EventLog log;
  World world{&log};  // everything the configuration and the calls set
  FaultInjection faults;
  StatusTexts texts;
  std::unique_ptr<ViewPublisher> view;
  // Where the host waits (CellSnapshot's hostSwitch and hostPollsMacro).
  int32_t hostSwitch = 0;
  int32_t hostPollsMacro = 0;

  Library() = default;
  ~Library() { CloseOutputs(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The load sequence of klvConfigFileLoad: reads and parses the file the
  // host named, opens the outputs the configuration asks for, and only
  // then, when all of that worked, gives up the previous configuration and
  // starts the new one. On a failure the previous configuration stays.
  StatusCode LoadConfiguration(const std::string& name);
  // Ends the event log with its end line, closes it and the view.
  void CloseOutputs();

  // Parses a script text and assigns it, named name, read from file (an
  // absolute path; empty for a script given as text).
  StatusCode AssignScript(std::string_view text, const std::string& name, const std::string& file);
  // The status of a macro start; macro is the name it was asked for.
  StatusCode StartStatus(StartResult r, std::string_view macro);
  // A latched cell fault is reported once, by the first status query or
  // macro start after it. In line: every status query asks.
  StatusCode TakeFault() {
    if (!world.State().faultLatched) return kOk;
    return ReportFault();
  }

  void FillSnapshot(CellSnapshot& s) const {
    std::memset(&s, 0, sizeof s);
    s.version = CELLSIM_SNAPSHOT_VERSION;
    s.size = sizeof s;
    s.writerPid = ProcessId();
    if (!world.State().configured) return;
    world.Fill(s);
    s.hostSwitch = hostSwitch;
    s.hostPollsMacro = hostPollsMacro;
    if (clock.driven) s.timeRunning = 0;  // time moves only when the host says so
  }
  void Publish() noexcept {
    if (!view) return;
    PublishNow();
  }
  // A call ends: the event log's new lines are written out while the time
  // runs by itself (see EventLog), and the view is republished.
  void Returning() noexcept {
    if (!clock.driven) WriteOutLog();
    Publish();
  }
  // The host asks for a switch's mod, or starts or polls a macro.
  void HostReadsSwitch(int32_t n) {
    hostSwitch = n;
    hostPollsMacro = 0;
  }
  void HostPollsMacro() {
    hostSwitch = 0;
    hostPollsMacro = 1;
  }
  // Brings the world up to the clock's present.
  void Advance() {
    if (!world.State().configured) return;
    world.AdvanceTo(clock.Now());
  }
  // The event log's failed write, once: the call that finds it answers
  // with it. In line: every call asks.
  StatusCode TakeLogFailure() {
    if (!log.HasFailure()) return kOk;
    std::string text;
    return log.TakeFailure(text) ? texts.Dynamic(kLogWrite, text) : kOk;
  }
  // Counts the call for the Ei drop and the injection. Non-zero: the call
  // fails with that status before doing anything. Called only while an
  // injection or a drop is armed: with nothing armed, counting changes
  // nothing.
  StatusCode CountCall(int index);

  StatusCode CheckRobot(KlvHandle robot) const {
    const WorldState& w = world.State();
    if (!w.configured) return kNoConfig;
    if (!w.config.hasRobot || robot != kRobotHandle) return kBadRobot;
    return kOk;
  }
  StatusCode CheckEi(KlvHandle ei) const {
    const WorldState& w = world.State();
    if (!w.configured) return kNoConfig;
    if (!w.config.hasEi || ei != kEiHandle) return kBadEi;
    return kOk;
  }
  // Servos and aux outputs as the host numbers them, from 1.
  StatusCode CheckServo(KlvHandle robot, int32_t servo) const {
    if (StatusCode s = CheckRobot(robot)) return s;
    if (servo < 1 || servo > static_cast<int32_t>(world.State().config.servos.size()))
      return kBadNumber;
    return kOk;
  }
  StatusCode CheckAux(KlvHandle robot, int32_t output) const {
    if (StatusCode s = CheckRobot(robot)) return s;
    if (output < 1 || output > static_cast<int32_t>(world.State().config.auxNames.size()))
      return kBadNumber;
    return kOk;
  }

 private:
  void PublishNow() noexcept;
  void WriteOutLog() noexcept;
  StatusCode ReportFault();
};

// Made when the library is loaded, before any of its exports can be called.
extern Library gLibrary;
inline Library& L() {
  return gLibrary;
}

// The status of an exception that ended a call of entry: its description
// names the entry and the cause. Called from a handler: the call's lock is
// released by then.
StatusCode Unexpected(const char* entry) noexcept;

// Copies a text into a caller's buffer, NUL-terminated within size.
StatusCode CopyText(const std::string& text, char* buffer, int32_t size, int32_t* written);
// The size a caller's buffer needs for text, its NUL included.
StatusCode SizeOf(const std::string& text, int32_t* size);
// The directory of this library's data files, from the installed layout:
// on Windows the library's own folder, the program folder.
std::string DataDirectory();

}  // namespace cellsim
