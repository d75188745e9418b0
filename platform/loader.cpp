// The dynamic-loading calls of winapi.h, passed to the current loader, and
// the thread's last error.
#include "platform/loader.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

#if !defined(_WIN32)
thread_local DWORD lastError = 0;
#endif
std::atomic<Loader*> installed{nullptr};

std::mutex failureMutex;
LoadFailure lastFailure;

}  // namespace

Loader& CurrentLoader() {
  Loader* loader = installed.load(std::memory_order_acquire);
  return loader != nullptr ? *loader : SystemLoader();
}

void SetLoader(Loader* loader) {
  installed.store(loader, std::memory_order_release);
}

LoadFailure LastLoadFailure() {
  std::lock_guard<std::mutex> lock(failureMutex);
  return lastFailure;
}

void NoteLoadFailure(DWORD code, const char* text) {
  std::lock_guard<std::mutex> lock(failureMutex);
  lastFailure.code = code;
  std::snprintf(lastFailure.text, sizeof lastFailure.text, "%s", text != nullptr ? text : "");
}

DWORD CopyModuleFileName(const char* path, size_t length, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (length >= size) {
    length = size - 1;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, path, length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

HMODULE LoadLibraryA(const char* fileName) {
  return CurrentLoader().Load(fileName);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  return CurrentLoader().Resolve(module, name);
}

BOOL FreeLibrary(HMODULE module) {
  return CurrentLoader().Release(module);
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  return CurrentLoader().ModuleFileName(module, buffer, size);
}

std::string ModuleFilePath(HMODULE module) {
  // A path that fills the buffer, or that the loader says it cut (on
  // Windows the cut falls before a "&#N;" reference, short of the end), may
  // be longer: read it again into one twice as large (a path of the
  // system's is at most 32767 wide characters, each at most a ten-character
  // reference).
  std::string path(256, '\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    SetLastError(0);
    const DWORD length = GetModuleFileNameA(module, path.data(), size);
    if (length == 0) return "";
    const bool cut = length + 1 >= size || GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    if (!cut || size >= (DWORD{1} << 20)) {
      path.resize(length);
      return path;
    }
    path.assign(path.size() * 2, '\0');
  }
}

#if !defined(_WIN32)
// On Windows the thread's last error is the system's own.
DWORD GetLastError() {
  return lastError;
}

void SetLastError(DWORD code) {
  lastError = code;
}
#endif
