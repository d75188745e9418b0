// The system loader on Windows: LoadLibraryExA over the safe search.
//
// A bare name is looked for with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS: the
// application's directory, then System32 (for a 32-bit program on 64-bit
// Windows that is SysWOW64; and directories added with AddDllDirectory);
// never the current directory or PATH, so a DLL planted where the panel is
// started is not loaded. A robot-control library that an installer put in
// the system folder is still found. A name with a path is made absolute
// against the current directory and loaded as it stands, the DLLs it
// imports searched beside it first. The process's default search is left
// as it is: the library's own LoadLibrary calls keep theirs. Where the
// system lacks these flags, the fallback of win32_loader.h applies.
//
// Handles are tracked as on Linux: a handle that was never returned or
// is already released gets ERROR_INVALID_HANDLE instead of reaching the
// system.
#include "platform/win32_loader.h"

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

bool IsNotFound(DWORD error) {
  return error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
         error == ERROR_PATH_NOT_FOUND;
}

// The whole path of a module (null: the executable), read into a buffer
// grown until it fits (the system fills a buffer that is too small to its
// end); empty when it cannot be read.
std::string SystemModulePath(HMODULE module) {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = win32::SystemModuleFileName(module, path.data(), size);
    if (length == 0) return "";
    if (length < size) {
      path.resize(length);
      return path;
    }
    if (size >= (DWORD{1} << 20)) return "";
    path.assign(path.size() * 2, '\0');
  }
}

// The directory of the running executable with a trailing '\', or empty.
std::string ExecutableFolder() {
  std::string folder = SystemModulePath(nullptr);
  if (folder.empty()) return "";
  const size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? "" : folder.substr(0, slash + 1);
}

// The system folder with a trailing '\', or empty. For a 32-bit program on
// 64-bit Windows the system redirects it to SysWOW64.
std::string SystemFolder() {
  char path[MAX_PATH];
  const UINT length = GetSystemDirectoryA(path, sizeof path);
  if (length == 0 || length >= sizeof path) return "";
  return std::string(path, length) + "\\";
}

HMODULE SystemLoadLibraryEx(const char* fileName, DWORD flags) {
  return ::LoadLibraryExA(fileName, nullptr, flags);
}

// The system's description of an error code, in UTF-8, without the final
// line break; empty when it has none.
void DescribeError(DWORD code, char* text, size_t size) {
  text[0] = '\0';
  wchar_t wide[256];
  DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, wide, sizeof wide / sizeof wide[0], nullptr);
  while (units > 0 &&
         (wide[units - 1] == L'\r' || wide[units - 1] == L'\n' || wide[units - 1] == L' ')) {
    --units;
  }
  if (units == 0) return;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(units), text,
                                        static_cast<int>(size) - 1, nullptr, nullptr);
  text[bytes > 0 ? bytes : 0] = '\0';
}

class Win32Loader final : public Loader {
 public:
  HMODULE Load(const char* fileName) override {
    if (fileName == nullptr || fileName[0] == '\0') {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::string name = fileName;
    const bool hasPath = HasPath(fileName);
    if (hasPath) {
      // Too small a buffer gets the size the path needs: no MAX_PATH cut.
      std::string full(MAX_PATH, '\0');
      DWORD length =
          GetFullPathNameA(fileName, static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (length >= full.size()) {
        full.assign(length + 1, '\0');
        length = GetFullPathNameA(fileName, static_cast<DWORD>(full.size()), full.data(), nullptr);
      }
      if (length == 0 || length >= full.size()) {
        NoteLoadFailure(ERROR_MOD_NOT_FOUND, "the path cannot be made absolute");
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
      name.assign(full.data(), length);
    }
    // Load errors (a missing dependency, a file of the wrong machine) go
    // to GetLastError, not to a system dialog.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadThroughSearch(name.c_str(), hasPath, SystemLoadLibraryEx);
    const DWORD error = module == nullptr ? ::GetLastError() : 0;
    SetErrorMode(oldMode);
    if (module == nullptr) {
      char text[LoadFailure::kTextSize];
      DescribeError(error, text, sizeof text);
      NoteLoadFailure(error, text);
      SetLastError(IsNotFound(error) ? ERROR_MOD_NOT_FOUND : error);
      return nullptr;
    }
    NoteLoadFailure(0, "");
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
    const std::string path = SystemModulePath(module);
    if (path.empty()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // Cut as on Linux: size - 1 characters and a terminator.
    return CopyModuleFileName(path.data(), path.size(), buffer, size);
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

HMODULE LoadThroughSearch(const char* name, bool hasPath, LoadLibraryExCall call) {
  const DWORD flags = hasPath ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                              : LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  HMODULE module = call(name, flags);
  if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // A system without the safe-search flags: full paths only.
  if (hasPath) return call(name, LOAD_WITH_ALTERED_SEARCH_PATH);
  DWORD error = ERROR_MOD_NOT_FOUND;
  for (const std::string& folder : {ExecutableFolder(), SystemFolder()}) {
    if (folder.empty()) continue;
    module = call((folder + name).c_str(), LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module != nullptr) return module;
    error = ::GetLastError();
    // A file that is there but does not load is the library: the search
    // ends with it, as it does with the safe-search flags.
    if (!IsNotFound(error)) break;
  }
  SetLastError(error);
  return nullptr;
}

Loader& SystemLoader() {
  static Win32Loader loader;
  return loader;
}
