/*
 * Maps status codes to their descriptions. A fixed table gives each known code one text, and
 * StatusTexts keeps the latest text recorded for a code, which Describe prefers over the fixed
 * one. For a code in neither, Describe formats a message into a buffer held in the object, so its
 * answer stays valid only until the next call.
 */
#include "cellsim/status_text.h"

#include <cstdio>

#include "cellsim/status.h"

namespace cellsim {

namespace {

struct StatusText {
  int32_t code;
  const char* text;
};

// Each code appears once in this table, so the order of the entries does not change any answer.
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
    {kLogWrite, "The event log file cannot be written; the log has stopped."},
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
    {kInternal, "The simulated cell could not complete the call."},
};

}  // namespace

// A linear scan of the table. nullptr when no entry matches; Describe turns that into its
// unknown-code text.
const char* FixedStatusText(int32_t code) {
  for (const StatusText& s : kStatusTexts) {
    if (s.code == code) return s.text;
  }
  return nullptr;
}

// operator[] creates the entry or reuses it, so each code keeps only its latest text. The code is
// returned so that a caller can record a status and return it in one expression.
int32_t StatusTexts::Dynamic(int32_t code, std::string_view text) noexcept {
  try {
    dynamic_[code].assign(text.data(), text.size());
  } catch (...) {
    dynamic_.erase(code);  // the fixed text, rather than an old occurrence's
  }
  return code;
}

const char* StatusTexts::Describe(int32_t code) {
  auto d = dynamic_.find(code);
  if (d != dynamic_.end()) return d->second.c_str();
  if (const char* fixed = FixedStatusText(code)) return fixed;
  // Code 9999 gives "Unknown status code 9999.". The 48-byte buffer holds this sentence for any
  // int32, the longest being 32 bytes with the NUL, so snprintf never cuts it.
  std::snprintf(unknown_, sizeof unknown_, "Unknown status code %d.", code);
  return unknown_;
}

}  // namespace cellsim
