/*
 * Implements the test host on Windows. The module handle travels as void*, and OpenLibrary keeps
 * the last failure's GetLastError code in a file-level variable, zeroed on success, so LoadError
 * describes only the most recent load.
 */
#include <windows.h>

#include <string>

#include "tests/cellsim/test_host.h"

namespace cellsim_test {

namespace {
DWORD gLoadError = 0;
}

void* OpenLibrary(const char* path) {
  // The build gives paths with '/'; the loader wants the Windows form.
  std::string windowsPath = path;
  for (char& c : windowsPath) {
    if (c == '/') c = '\\';
  }
  HMODULE module = LoadLibraryA(windowsPath.c_str());
  gLoadError = module ? 0 : GetLastError();
  return reinterpret_cast<void*>(module);
}

void* FindExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

std::string LoadError() {
  return gLoadError ? "LoadLibraryA failed with error " + std::to_string(gLoadError) : "";
}

int ProcessId() {
  return static_cast<int>(GetCurrentProcessId());
}

}  // namespace cellsim_test
