// The system loader on Windows: LoadLibraryExA over the safe search.
//
// A bare name is looked for with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS: the
// application's directory, then System32 (and directories added with
// AddDllDirectory); never the current directory or PATH, so a DLL planted
// where the panel is started is not loaded. A robot-control library that an
// installer put in System32 is still found. A name with a path is made
// absolute against the current directory and loaded as it stands.
//
// Handles are tracked as on Linux: a handle that was never returned or
// is already released gets ERROR_INVALID_HANDLE instead of reaching the
// system.
#include <map>
#include <mutex>
#include <string>

#include "platform/loader.h"
#include "win32_system.h"

namespace {

bool HasPath(const char* fileName) {
  for (const char* c = fileName; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/' || *c == ':') return true;
  }
  return false;
}

class Win32Loader final : public Loader {
 public:
  HMODULE Load(const char* fileName) override {
    if (fileName == nullptr || fileName[0] == '\0') {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::string name = fileName;
    if (HasPath(fileName)) {
      char full[MAX_PATH];
      const DWORD length = GetFullPathNameA(fileName, sizeof full, full, nullptr);
      if (length == 0 || length >= sizeof full) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
      name.assign(full, length);
    }
    // Load errors (a missing dependency, a file of the wrong machine) go
    // to GetLastError, not to a system dialog.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = ::LoadLibraryExA(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    const DWORD error = module == nullptr ? ::GetLastError() : 0;
    SetErrorMode(oldMode);
    if (module == nullptr) {
      SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                       ? ERROR_MOD_NOT_FOUND
                       : error);
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[module];
    return module;
  }

  FARPROC Resolve(HMODULE module, const char* name) override {
    if (name == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (!IsLoaded(module)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    FARPROC proc = win32::SystemResolve(module, name);
    if (proc == nullptr) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return proc;
  }

  BOOL Release(HMODULE module) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = counts_.find(module);
      if (module == nullptr || it == counts_.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
      }
      if (--it->second == 0) counts_.erase(it);
    }
    // Outside the lock: the library's detach code runs here.
    return win32::SystemRelease(module);
  }

  DWORD ModuleFileName(HMODULE module, char* buffer, DWORD size) override {
    if (module != nullptr && !IsLoaded(module)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    char path[MAX_PATH];
    const DWORD length = win32::SystemModuleFileName(module, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // Cut as on Linux: size - 1 characters and a terminator.
    return CopyModuleFileName(path, length, buffer, size);
  }

 private:
  bool IsLoaded(HMODULE module) {
    std::lock_guard<std::mutex> lock(mutex_);
    return module != nullptr && counts_.count(module) != 0;
  }

  std::mutex mutex_;
  std::map<HMODULE, int> counts_;
};

}  // namespace

Loader& SystemLoader() {
  static Win32Loader loader;
  return loader;
}
