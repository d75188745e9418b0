#include "cellsim/exports/library_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "cellsim/data_file.h"
#include "cellsim/exports/entry.h"
#include "cellsim/script.h"
#include "trovik/install_layout.h"

namespace cellsim {

Library gLibrary;

namespace {

// The view name a configuration publishes under. The environment may move
// the default name: TROVIK_CELLSIM_VIEW=off publishes nothing under it,
// TROVIK_CELLSIM_VIEW=/name publishes there instead, so that a test suite
// keeps its cells off the name a developer's live view watches. A name the
// configuration chose itself stands. Empty: no view.
std::string ViewNameFor(const Config& config) {
  if (!config.viewPublish) return "";
  const char* env = std::getenv("TROVIK_CELLSIM_VIEW");
  if (config.viewName != CELLSIM_VIEW_DEFAULT_NAME || env == nullptr || env[0] == '\0')
    return config.viewName;
  if (std::strcmp(env, "off") == 0) return "";
  if (env[0] == '/' && std::strchr(env + 1, '/') == nullptr && std::strlen(env) <= 200) return env;
  return config.viewName;
}

// "<What> error in NAME, line N: PROBLEM." of a configuration or script
// that did not parse (without the line when the problem has none).
std::string ParseErrorText(const char* what, const std::string& name, const ParseError& err) {
  char msg[400];
  if (err.line > 0) {
    std::snprintf(msg, sizeof msg, "%s error in %s, line %d: %s.", what, name.c_str(), err.line,
                  err.message.c_str());
  } else {
    std::snprintf(msg, sizeof msg, "%s error in %s: %s.", what, name.c_str(), err.message.c_str());
  }
  return msg;
}

}  // namespace

StatusCode Library::LoadConfiguration(const std::string& name) {
  std::string text, found, problem;
  if (!ReadDataFile(name, DataDirectory(), text, found, problem)) {
    return texts.Dynamic(kConfigOpen,
                         "Cannot open the configuration file " + name + ": " + problem + ".");
  }
  Config config;
  ParseError err;
  if (!ParseConfig(text, config, err)) {
    return texts.Dynamic(kConfigInvalid, ParseErrorText("Configuration", name, err));
  }
  // Outputs first: if one cannot be opened, the previous configuration stays.
  FILE* file = nullptr;
  std::string logPath;
  if (!config.eventLog.empty()) {
    log.Flush();  // the same file may be opened again
    if (!OpenEventLogFile(config.eventLog, FolderOf(found), file, problem, &logPath)) {
      return texts.Dynamic(kLogOpen, problem);
    }
  }
  std::unique_ptr<ViewPublisher> next;
  std::string viewName = ViewNameFor(config);
  if (!viewName.empty()) {
    if (view && view->Name() == viewName) {
      next = std::move(view);
    } else {
      next = std::make_unique<ViewPublisher>();
      ViewPublisher::OpenResult r = next->Open(viewName, problem);
      if (r == ViewPublisher::OpenResult::kError) {
        if (file) std::fclose(file);
        return texts.Dynamic(kViewOpen, problem);
      }
      // Another running cell owns the name: its view is left alone, and
      // this cell publishes none. Neither does a cell on a platform
      // without the view.
      if (r != ViewPublisher::OpenResult::kOpen) next.reset();
    }
  }
  CloseOutputs();
  view = std::move(next);
  clock.SetScale(config.timeScale);  // time so far at the old scale
  log.Open(file, logPath);
  world.Load(config, name, AbsolutePath(found), clock.Now());
  hostSwitch = hostPollsMacro = 0;  // the new cell has seen no call yet
  faults.Apply(config);
  return kOk;
}

void Library::CloseOutputs() {
  world.LogEnd();
  log.Close();
  view.reset();
}

StatusCode Library::AssignScript(std::string_view text, const std::string& name,
                                 const std::string& file) {
  Script script;
  ParseError err;
  if (!ParseScript(text, world.State().config, script, err)) {
    return texts.Dynamic(kScriptInvalid, ParseErrorText("Script", name, err));
  }
  // The configuration's measured durations must name the script's macros;
  // the configuration is loaded first, so this is where both are known.
  const Config& config = world.State().config;
  for (const MacroTiming& t : config.timings) {
    if (script.Find(t.macro) >= 0) continue;
    const ParseError unknown{t.line, "[timing] names macro '" + t.macro + "', which the script " +
                                         name + " does not define"};
    return texts.Dynamic(kConfigInvalid,
                         ParseErrorText("Configuration", world.State().configName, unknown));
  }
  script.name = name;
  script.file = file;
  world.AssignScript(std::move(script));
  return kOk;
}

StatusCode Library::StartStatus(StartResult r, std::string_view macro) {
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
                    world.State().script.name.c_str(),
                    static_cast<int>(std::min<size_t>(macro.size(), 64)), macro.data());
      return texts.Dynamic(kUnknownMacro, text);
    }
  }
  return kOk;
}

StatusCode Library::ReportFault() {
  if (!world.TakeFault()) return kOk;
  return texts.Dynamic(kCellFault, world.State().faultText);
}

void Library::WriteOutLog() noexcept {
  try {
    log.CallEnded();
  } catch (...) {
    // Only the failure's text can fail (memory); the file is closed by then.
  }
}

void Library::PublishNow() noexcept {
  CellSnapshot s;
  FillSnapshot(s);
  view->Publish(s);
}

StatusCode Library::CountCall(int index) {
  std::string text;
  if (faults.Count(index, world.State().configured, world, text))
    return texts.Dynamic(kInjected, text);
  return kOk;
}

StatusCode Unexpected(const char* entry) noexcept {
  const char* what = "an unexpected error";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    what = "out of memory";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  Library& g = L();
  char text[300];
  std::snprintf(text, sizeof text, "%s could not complete the call: %s.", entry, what);
  try {
    std::lock_guard<CallLock> lock(g.mu);
    return g.texts.Dynamic(kInternal, text);
  } catch (...) {
    return kInternal;
  }
}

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

std::string DataDirectory() {
  std::string folder = ModuleFolder(reinterpret_cast<const void*>(&klvVersionGet));
  if (folder.empty()) return "";
  if (std::strcmp(kDataDirFromLibrary, ".") == 0) return folder;
  return JoinPath(folder, kDataDirFromLibrary);
}

}  // namespace cellsim
