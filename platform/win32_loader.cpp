// The system loader on Windows: LoadLibraryExW over the safe search.
//
// A bare name is looked for with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS: the
// application's directory, then System32 (for a 32-bit program on 64-bit
// Windows that is SysWOW64; and directories added with AddDllDirectory);
// never the current directory or PATH, so a DLL planted where the panel is
// started is not loaded. A robot-control library that an installer put in
// the system folder is still found. A name with a path is made absolute
// against the current directory and loaded as it stands, the DLLs it
// imports searched beside it first. Before the first load the current
// directory is taken out of the process's default search
// (SetDllDirectoryW(L"")): the library's own LoadLibrary calls by bare name
// keep the standard search otherwise. Where the system lacks these flags,
// the fallback of win32_loader.h applies.
//
// The module's path is read as the system keeps it (GetModuleFileNameW)
// and handed out as Windows-1252 bytes in which a character the code page
// lacks is "&#N;" (Utf16ToCp1252Marked), so that the panel's texts and the
// trace carry the folder's real name under any ANSI code page. The reason
// of a failed load is the system's text in English where the system has it.
//
// Handles are tracked as on Linux: a handle that was never returned or
// is already released gets ERROR_INVALID_HANDLE instead of reaching the
// system.
#include "platform/win32_loader.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/loader.h"
#include "text/cp1252.h"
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

// The longest path the system has (32767 units, with the "\\?\" prefix).
constexpr DWORD kWidePath = 32768;

// The directory of the running executable with a trailing '\', or empty:
// in UTF-16, as the system names it, whatever the ANSI code page can say.
std::wstring ExecutableFolder() {
  std::wstring path(kWidePath, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), kWidePath);
  if (length == 0 || length >= kWidePath) return L"";
  path.resize(length);
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

// The system folder with a trailing '\', or empty. For a 32-bit program on
// 64-bit Windows the system redirects it to SysWOW64.
std::wstring SystemFolder() {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"";
  return std::wstring(path, length) + L"\\";
}

HMODULE SystemLoadLibraryEx(const wchar_t* fileName, DWORD flags) {
  return ::LoadLibraryExW(fileName, nullptr, flags);
}

// Whether a file of that name is there: anything but "no such file or
// folder" counts (a file the panel may not read is still the library).
bool SystemFileExists(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  const DWORD error = ::GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The longest cut of a marked path to at most limit bytes that does not
// end inside a "&#N;" reference.
size_t CutOutsideReference(const std::string& path, size_t limit) {
  if (path.size() <= limit) return path.size();
  const size_t amp = path.rfind('&', limit == 0 ? 0 : limit - 1);
  if (amp != std::string::npos && amp + 1 < path.size() && path[amp + 1] == '#') {
    const size_t semicolon = path.find(';', amp);
    if (semicolon != std::string::npos && semicolon >= limit) return amp;
  }
  return limit;
}

// The system's description of an error code, in UTF-8, without the final
// line break; empty when it has none.
void DescribeError(DWORD code, char* text, size_t size) {
  text[0] = '\0';
  // In English, as the rest of the trace is, whatever the user's language;
  // a system without its English texts gives its own.
  wchar_t wide[256];
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD units = FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               wide, sizeof wide / sizeof wide[0], nullptr);
  if (units == 0) {
    units = FormatMessageW(kFlags, nullptr, code, 0, wide, sizeof wide / sizeof wide[0], nullptr);
  }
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
  // The current directory out of the process's default search, for every
  // later load: the shortcuts start the panel in a folder that local users
  // can write to.
  Win32Loader() { SetDllDirectoryW(L""); }

  HMODULE Load(const char* fileName) override {
    if (fileName == nullptr || fileName[0] == '\0') {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The name in the ANSI code page, as LoadLibraryA reads it; the
    // search itself in UTF-16, so that folders of any name are found.
    const int units = MultiByteToWideChar(CP_ACP, 0, fileName, -1, nullptr, 0);
    std::wstring name(static_cast<size_t>(units > 0 ? units : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, fileName, -1, name.data(), units);
    name.resize(name.size() - 1);
    const bool hasPath = HasPath(fileName);
    if (hasPath) {
      std::wstring full(kWidePath, L'\0');
      const DWORD length = GetFullPathNameW(name.c_str(), kWidePath, full.data(), nullptr);
      if (length == 0 || length >= kWidePath) {
        NoteLoadFailure(ERROR_MOD_NOT_FOUND, "the path cannot be made absolute");
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
      name.assign(full.c_str(), length);
    }
    // Load errors (a missing dependency, a file of the wrong machine) go
    // to GetLastError, not to a system dialog.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module =
        LoadThroughSearch(name.c_str(), hasPath, SystemLoadLibraryEx, SystemFileExists);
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
    std::wstring wide(kWidePath, L'\0');
    const DWORD units = ::GetModuleFileNameW(module, wide.data(), kWidePath);
    if (units == 0 || units >= kWidePath) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    const std::string path =
        Utf16ToCp1252Marked(std::u16string(wide.begin(), wide.begin() + units));
    // Cut as on Linux: size - 1 characters and a terminator, never inside
    // a reference.
    const size_t length = size > 0 ? CutOutsideReference(path, size - 1) : 0;
    const DWORD copied = CopyModuleFileName(path.data(), length, buffer, size);
    if (length < path.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return copied;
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

HMODULE LoadThroughSearch(const wchar_t* name, bool hasPath, LoadLibraryExCall call,
                          FileExistsCall exists) {
  const DWORD flags = hasPath ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                              : LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  HMODULE module = call(name, flags);
  if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // A system without the safe-search flags: full paths only.
  if (hasPath) return call(name, LOAD_WITH_ALTERED_SEARCH_PATH);
  // The first folder that has a file of that name is the library's: the
  // search ends with it whether it loads or not, as it does with the
  // safe-search flags. Its code says why it did not load; a 126 there is a
  // DLL it needs that is missing, not a library that is missing.
  for (const std::wstring& folder : {ExecutableFolder(), SystemFolder()}) {
    if (folder.empty()) continue;
    const std::wstring path = folder + name;
    if (!exists(path.c_str())) continue;
    return call(path.c_str(), LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

Loader& SystemLoader() {
  static Win32Loader loader;
  return loader;
}
