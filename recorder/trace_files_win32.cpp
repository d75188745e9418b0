// The ring's folder and files on Windows, through the Win32 file calls. It
// includes no header of the platform layer: every call here is the
// system's own.
//
// The state folder is %LOCALAPPDATA%\Trovik. A folder under the user's
// LOCALAPPDATA inherits the profile's access list (the user, SYSTEM and the
// administrators), so it is private without an access list of its own; a
// folder given in TROVIK_TRACE_DIR keeps the access its place gives it.
//
// What stands for "never through a symbolic link" here: the folder and the
// files are opened with FILE_FLAG_OPEN_REPARSE_POINT, so a symbolic link or
// junction is opened as itself, and then refused; a file is only ever
// created new (CREATE_NEW), so a name taken by a link, a folder or another
// file is never opened. The folder stays open, without delete sharing, for
// as long as it is recorded into: it cannot be renamed away or replaced by a
// link meanwhile.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "trace_files.h"

namespace {

HANDLE AsHandle(TraceHandle h) {
  return reinterpret_cast<HANDLE>(h);
}

// The system's words for an error code, with the code.
std::string Words(DWORD code) {
  char text[256] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 &&
         (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) {
    --n;
  }
  char number[32];
  std::snprintf(number, sizeof number, "%serror %lu", n > 0 ? " (" : "",
                static_cast<unsigned long>(code));
  return std::string(text, n) + number + (n > 0 ? ")" : "");
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Makes every missing folder of path. Failures (a drive or share root, a
// folder that exists) are left to the opening that follows.
void MakeFolders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (!IsSeparator(path[i - 1])) CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    }
  }
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
  return folder + kTracePathSeparator + name;
}

constexpr DWORD kNotPlain =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

}  // namespace

bool TraceGetEnvironment(const char* name, std::string& value) {
  char small[512];
  // A variable set to nothing also gives 0, without an error of its own.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableA(name, small, sizeof small);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    value.clear();
    return true;
  }
  if (n < sizeof small) {
    value.assign(small, n);
    return true;
  }
  // n is the size needed, with the terminating zero.
  std::string big(n, '\0');
  n = GetEnvironmentVariableA(name, big.data(), static_cast<DWORD>(big.size()));
  if (n == 0 || n >= big.size()) return false;
  big.resize(n);
  value = big;
  return true;
}

std::string TraceStateFolder() {
  std::string local;
  if (!TraceGetEnvironment("LOCALAPPDATA", local)) return std::string();
  // Only an absolute path: a drive's ("C:\...") or a share's ("\\host\...").
  const bool drive = local.size() >= 3 && local[1] == ':' && IsSeparator(local[2]);
  const bool share = local.size() >= 3 && IsSeparator(local[0]) && IsSeparator(local[1]);
  if (!drive && !share) return std::string();
  return Join(local, "Trovik");
}

std::string TraceFilePath(const TraceFolder& folder, const char* name) {
  return Join(folder.path, name);
}

uint32_t TraceProcessId() {
  return static_cast<uint32_t>(GetCurrentProcessId());
}

bool TraceFolderOpen(TraceFolder& folder, std::string& why) {
  MakeFolders(folder.path);
  // Listing access, so that the sharing applies: others may read and write
  // in the folder, not delete or rename it.
  HANDLE h = CreateFileA(folder.path.c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = Words(GetLastError());
    return false;
  }
  // The opened object, and the name as the folder lists it (which is where
  // some file systems show a link that they follow).
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD byName = GetFileAttributesA(folder.path.c_str());
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      byName == INVALID_FILE_ATTRIBUTES || (byName & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    why = "not a folder of its own (a link, a junction or a file)";
    return false;
  }
  folder.handle = reinterpret_cast<TraceHandle>(h);
  return true;
}

void TraceFolderClose(TraceFolder& folder) {
  if (folder.handle != kTraceNoHandle) CloseHandle(AsHandle(folder.handle));
  folder.handle = kTraceNoHandle;
}

TraceCreate TraceFileCreate(const TraceFolder& folder, const char* name, TraceHandle& file,
                            std::string& why) {
  // Others may read the trace while it is written (trovik-trace on a running
  // panel), never write, delete or rename it.
  HANDLE h = CreateFileA(Join(folder.path, name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return TraceCreate::kExists;
    why = Words(error);
    return TraceCreate::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & kNotPlain) != 0) {
    CloseHandle(h);
    why = "not a regular file";
    return TraceCreate::kFailed;
  }
  file = reinterpret_cast<TraceHandle>(h);
  return TraceCreate::kCreated;
}

bool TraceFileWrite(TraceHandle file, const uint8_t* data, size_t size, std::string& why) {
  size_t done = 0;
  while (done < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(AsHandle(file), data + done, chunk, &n, nullptr)) {
      why = Words(GetLastError());
      return false;
    }
    if (n == 0) {
      why = Words(ERROR_DISK_FULL);
      return false;
    }
    done += n;
  }
  return true;
}

void TraceFileClose(TraceHandle& file) {
  if (file != kTraceNoHandle) CloseHandle(AsHandle(file));
  file = kTraceNoHandle;
}

std::vector<TraceRingFile> TraceFolderList(const TraceFolder& folder,
                                           bool (*wanted)(const char* name)) {
  std::vector<TraceRingFile> files;
  WIN32_FIND_DATAA found{};
  HANDLE find = FindFirstFileA(Join(folder.path, "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    if ((found.dwFileAttributes & kNotPlain) != 0 || !wanted(found.cFileName)) continue;
    const uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    files.push_back({found.cFileName, size});
  } while (FindNextFileA(find, &found));
  FindClose(find);
  return files;
}

bool TraceFileRemove(const TraceFolder& folder, const std::string& name) {
  return DeleteFileA(Join(folder.path, name).c_str()) != 0;
}
