#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/loader.h"
#include "recorder/recorder.h"
#include "recorder/trace_writer.h"
#include "robotlib/robot_api.h"
#include "text/cp1252.h"

RobotApiTable RobotApi = {};
RobotApiTable RecordedRobotApi = {};

namespace {

// The fixed text (about 110 characters), two 11-character versions and a
// path of up to 259 characters: the message never needs cutting.
constexpr int kMismatchTextSize = 512;

const char kMismatchFormat[] =
    "Varnel DLL version mismatch.\n\n"
    "Executable compiled for DLL version %s.\n\n"
    "DLL located: %s\n"
    "DLL version: %s\n\n"
    "Continue loading?";
const char kMismatchCaption[] = "Kelvo Varnel DLL Error";

// "%02x.%02x.%02x.%02x", most significant byte first.
void FormatVersion(char* text, size_t size, int32_t version) {
  const uint32_t v = static_cast<uint32_t>(version);
  snprintf(text, size, "%02x.%02x.%02x.%02x", static_cast<unsigned>((v >> 24) & 0xFF),
           static_cast<unsigned>((v >> 16) & 0xFF), static_cast<unsigned>((v >> 8) & 0xFF),
           static_cast<unsigned>(v & 0xFF));
}

// The release record: FreeLibrary's result and, when it failed, the
// system's code.
void WriteReleaseRecord(BOOL released, DWORD code) {
  if (!TraceWriterActive()) return;
  const int64_t now = TraceWriterNow();
  TraceWriteRelease(now, now, released != 0 ? 1 : 0,
                    released != 0 ? 0 : static_cast<int64_t>(code));
}

// Releases the bound library and records it; FreeLibrary's result, the
// system's code in code when it failed.
BOOL ReleaseModule(DWORD& code) {
  const BOOL released = FreeLibrary(RobotApi.Module);
  code = released != 0 ? 0 : GetLastError();
  RobotApi.Module = nullptr;
  WriteReleaseRecord(released, code);
  return released;
}

// A bind that has failed lets its library go; the bind's status stands.
void ReleaseLibrary() {
  DWORD ignored = 0;
  ReleaseModule(ignored);
}

// The bound library's path, or an empty text when it cannot be read.
void BoundModulePath(char (&path)[kModulePathSize]) {
  if (GetModuleFileNameA(RobotApi.Module, path, kModulePathSize) == 0) path[0] = '\0';
}

// The library record of the bind: the version found against the one the
// panel is built for, the operator's answer (0 when none was asked), the
// bind's status.
void WriteLibraryRecord(const char* fileName, const char* path, int32_t version, int answer,
                        int32_t status) {
  if (!TraceWriterActive()) return;
  const int64_t now = TraceWriterNow();
  TraceWriteLibrary(now, now, fileName, path, version, LIB_EXPECTED_VERSION, answer, status);
}

// The version prompt while it is open: a signal that ends the panel then
// (the shutdown releases the library) still leaves the bind's library
// record, with the answer -1.
struct OpenPrompt {
  bool open = false;
  const char* fileName = nullptr;
  std::string path;  // whole, as every library record keeps it
  int32_t version = 0;
};
OpenPrompt prompt;

// The entry points the library does not export, one record each, once
// every slot has been looked up.
void WriteMissingEntryRecords() {
  if (!TraceWriterActive()) return;
  const int64_t now = TraceWriterNow();
#define KLV_MISSING(name, params) \
  if (RobotApi.name == nullptr) TraceWriteMissingEntry(now, now, kIndex_##name);
  KLV_ENTRY_POINTS(KLV_MISSING)
#undef KLV_MISSING
}

// The library record of a bind that failed before the version prompt.
void WriteFailedBindRecord(const char* fileName, int32_t version, int32_t status) {
  if (!TraceWriterActive()) return;
  WriteLibraryRecord(fileName, ModuleFilePath(RobotApi.Module).c_str(), version, 0, status);
}

// The load failure record: the system's code and text of why the library
// could not be loaded, which the operator's box ("Error initializing DLL.")
// cannot say. The system's text is UTF-8; the trace keeps Windows-1252.
void WriteLoadFailureRecord(const char* fileName) {
  if (!TraceWriterActive()) return;
  const LoadFailure failure = LastLoadFailure();
  const int64_t now = TraceWriterNow();
  const std::string reason = Utf8ToCp1252(failure.text);
  TraceWriteLoadFailure(now, now, fileName, static_cast<int64_t>(failure.code), reason.c_str());
}

// Shows the version prompt; true only when the operator answered Yes. A box
// that could not be shown (0) is no agreement to drive another version.
bool OperatorAcceptsVersion(const char* fileName, int32_t found) {
  char path[kModulePathSize] = {};
  BoundModulePath(path);

  char expectedText[16];
  char foundText[16];
  FormatVersion(expectedText, sizeof expectedText, LIB_EXPECTED_VERSION);
  FormatVersion(foundText, sizeof foundText, found);

  char message[kMismatchTextSize];
  snprintf(message, sizeof message, kMismatchFormat, expectedText, path, foundText);

  prompt.open = true;
  prompt.fileName = fileName;
  prompt.path = ModuleFilePath(RobotApi.Module);
  prompt.version = found;
  MessageBeep(MB_ICONEXCLAMATION);
  const int answer =
      MessageBoxA(nullptr, message, kMismatchCaption, MB_YESNO | MB_ICONERROR | MB_TASKMODAL);
  prompt.open = false;
  // The record keeps the whole path; the box showed its first 259 characters.
  if (answer != IDYES) WriteLibraryRecord(fileName, prompt.path.c_str(), found, answer, 0);
  return answer == IDYES;
}

// The fields of a call's parameters: numbers as they were passed, out
// numbers and out buffers as the library left them, texts as passed. A
// buffer is followed by its capacity, which bounds what is read of it.
void AddParams(TraceFields&) {}
template <class... Rest>
void AddParams(TraceFields& f, int32_t value, Rest... rest);
template <class... Rest>
void AddParams(TraceFields& f, int32_t* out, Rest... rest);
template <class... Rest>
void AddParams(TraceFields& f, const char* text, Rest... rest);
template <class... Rest>
void AddParams(TraceFields& f, char* buffer, int32_t capacity, Rest... rest);

template <class... Rest>
void AddParams(TraceFields& f, int32_t value, Rest... rest) {
  f.Int(value);
  AddParams(f, rest...);
}
template <class... Rest>
void AddParams(TraceFields& f, int32_t* out, Rest... rest) {
  f.OutInt(out);
  AddParams(f, rest...);
}
template <class... Rest>
void AddParams(TraceFields& f, const char* text, Rest... rest) {
  f.Text(text);
  AddParams(f, rest...);
}
template <class... Rest>
void AddParams(TraceFields& f, char* buffer, int32_t capacity, Rest... rest) {
  f.OutText(buffer, capacity);
  f.Int(capacity);
  AddParams(f, rest...);
}

// The recording stand-in of one entry point: the same calling form, calls
// the library's own function kept in RecordedRobotApi and records the call.
template <int Index, auto Slot, class Fn>
struct Thunk;
template <int Index, auto Slot, class... Args>
struct Thunk<Index, Slot, StatusCode KLV_CALL(Args...)> {
  static StatusCode KLV_CALL Call(Args... args) {
    const int64_t start = TraceWriterNow();
    const StatusCode status = (RecordedRobotApi.*Slot)(args...);
    if (TraceWriterActive()) {
      const int64_t end = TraceWriterNow();
      TraceFields f;
      TracePutCall(f, Index, status);
      AddParams(f, args...);
      TraceWriterRecord(kTraceCall, start, end, f);
    }
    return status;
  }
};

// With the recorder on, every resolved slot goes through its thunk.
void InstallRecordingThunks() {
  if (!TraceWriterActive()) return;
  RecordedRobotApi = RobotApi;
#define KLV_THUNK(name, params) \
  if (RobotApi.name != nullptr) \
    RobotApi.name = &Thunk<kIndex_##name, &RobotApiTable::name, name##_fn>::Call;
  KLV_ENTRY_POINTS(KLV_THUNK)
#undef KLV_THUNK
}

template <class Fn>
void Resolve(Fn*& slot, const char* name) {
  slot = reinterpret_cast<Fn*>(GetProcAddress(RobotApi.Module, name));
}

}  // namespace

StatusCode BindRobotLibraryFrom(const char* fileName) {
  // Start from an empty table, so slots left stale by an earlier release
  // are never mistaken for live entry points.
  RobotApi = {};
  RecordedRobotApi = {};

  RobotApi.Module = LoadLibraryA(fileName);
  if (RobotApi.Module == nullptr) {
    WriteLoadFailureRecord(fileName);
    return LIB_NOT_FOUND;
  }

  Resolve(RobotApi.klvVersionGet, kKlvEntryPointNames[kIndex_klvVersionGet]);
  if (RobotApi.klvVersionGet == nullptr) {
    // The only slot looked up so far.
    if (TraceWriterActive()) {
      const int64_t now = TraceWriterNow();
      TraceWriteMissingEntry(now, now, kIndex_klvVersionGet);
    }
    WriteFailedBindRecord(fileName, 0, LIB_ENTRY_MISSING);
    ReleaseLibrary();
    return LIB_ENTRY_MISSING;
  }

  // The version query is recorded as the calls after it are.
  int32_t version = 0;
  RecordedRobotApi.klvVersionGet = RobotApi.klvVersionGet;
  const StatusCode status =
      Thunk<kIndex_klvVersionGet, &RobotApiTable::klvVersionGet, klvVersionGet_fn>::Call(&version);
  if (status != 0) {
    WriteFailedBindRecord(fileName, version, status);
    ReleaseLibrary();
    return status;
  }

  if (version != LIB_EXPECTED_VERSION && !OperatorAcceptsVersion(fileName, version)) {
    ReleaseLibrary();
    RecorderEnd(1, 0);
    std::exit(1);
  }

  // Every lookup first, then the test: all found slots stay filled.
#define KLV_RESOLVE(name, params) Resolve(RobotApi.name, kKlvEntryPointNames[kIndex_##name]);
  KLV_ENTRY_POINTS(KLV_RESOLVE)
#undef KLV_RESOLVE

  bool complete = true;
#define KLV_CHECK(name, params) complete = complete && RobotApi.name != nullptr;
  KLV_ENTRY_POINTS(KLV_CHECK)
#undef KLV_CHECK
  const StatusCode result = complete ? 0 : LIB_ENTRY_MISSING;
  if (!complete) WriteMissingEntryRecords();
  if (TraceWriterActive()) {
    // The record keeps the whole path, however long: the replay compares it.
    WriteLibraryRecord(fileName, ModuleFilePath(RobotApi.Module).c_str(), version,
                       version != LIB_EXPECTED_VERSION ? IDYES : 0, result);
  }
  InstallRecordingThunks();
  return result;
}

StatusCode BindRobotLibrary() {
  return BindRobotLibraryFrom(kRobotLibraryFileName);
}

StatusCode UnbindRobotLibrary() {
  if (RobotApi.Module == nullptr) return 0;
  if (prompt.open) {
    // Released from within the version prompt (the panel ends on a signal).
    WriteLibraryRecord(prompt.fileName, prompt.path.c_str(), prompt.version, -1, 0);
    prompt.open = false;
  }
  DWORD code = 0;
  if (ReleaseModule(code) != 0) return 0;
  return code != 0 ? 1 : 0;
}
