// The Windows side of the library's files: CreateFileA with the flags that
// keep a pipe, a device or a reparse point from doing harm, and the
// library's own module for its folder. The reasons read as the Linux build's
// where Windows tells the same failure.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cellsim/config.h"
#include "cellsim/data_file.h"

namespace cellsim {

namespace {

// Slash, backslash and the drive colon all split a folder from a name, so "C:name" counts as
// having a folder.
constexpr char kSeparators[] = "/\\:";

// These codes all mean that the name leads to no file, including a missing drive or network share;
// ReadWholeFile reports them as NotFound.
bool IsNotFound(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

// Known codes get the same wording as the POSIX build's strerror. Other codes take the system
// message, or "Windows error N" when the system has no text for the code.
std::string Reason(DWORD error) {
  if (IsNotFound(error)) return "No such file or directory";
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "The file is open in another program";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "Too many levels of symbolic links";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return "Invalid file name";
    case ERROR_DIRECTORY:
      return "Not a directory";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    default:
      break;
  }
  char text[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
  // Trims the message's tail, for example "Access is denied.\r\n" becomes "Access is denied".
  while (n > 0 &&
         (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) {
    --n;
  }
  if (n > 0) return std::string(text, n);
  std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(error));
  return text;
}

constexpr char kIsDirectory[] = "Is a directory";

}  // namespace

// Opening with read, write and delete sharing means a file that another program has open for
// writing can still be read.
ReadResult ReadWholeFile(const std::string& path, std::string& out, std::string& reason) {
  // Backup semantics: a folder opens too, and is told apart below. A pipe
  // without a free instance fails at once instead of waiting.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    reason = Reason(error);
    return IsNotFound(error) ? ReadResult::NotFound : ReadResult::Error;
  }
  // A pipe, console or character device gives NotRegular with reason unset, as on POSIX.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return ReadResult::NotRegular;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    reason = Reason(GetLastError());
    CloseHandle(h);
    return ReadResult::Error;
  }
  // A folder is an Error with "Is a directory", matching the POSIX EISDIR case.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(h);
    reason = kIsDirectory;
    return ReadResult::Error;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    // ReadFile reports the end of the file as success with n equal to 0, which ends the loop
    // below.
    if (!ReadFile(h, chunk, sizeof chunk, &n, nullptr)) {
      reason = Reason(GetLastError());
      CloseHandle(h);
      return ReadResult::Error;
    }
    if (n == 0) break;
    text.append(chunk, n);
    if (text.size() > kMaxFileSize) {
      CloseHandle(h);
      return ReadResult::TooLarge;
    }
  }
  CloseHandle(h);
  out = std::move(text);
  return ReadResult::Ok;
}

bool NameHasFolder(const std::string& name) {
  return name.find_first_of(kSeparators) != std::string::npos;
}

bool IsAbsolutePath(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;  // from the root of the current drive
  // "C:\x" and "C:x" both count as absolute, although "C:x" is relative to that drive's current
  // folder.
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // No separator is added after an empty folder or one that already ends in a separator: "C:" and
  // "a" give "C:a", "dir" and "a" give "dir\a".
  if (folder.empty() || std::strchr(kSeparators, folder.back()) != nullptr) return folder + name;
  return folder + "\\" + name;
}

std::string AbsolutePath(const std::string& path) {
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  // When the buffer is too small, GetFullPathNameA returns the size it needs, so n >= sizeof full
  // means the result was cut and the path comes back unchanged. Links are not resolved, and the
  // file need not exist.
  if (n == 0 || n >= sizeof full) return path;
  return std::string(full, n);
}

// Examples: "C:\a\b" gives "C:\a", "C:\a" gives "C:\", "\a" gives "\", "C:a" gives "C:", and "a"
// gives ".".
std::string FolderOf(const std::string& path) {
  size_t at = path.find_last_of(kSeparators);
  if (at == std::string::npos) return ".";
  if (path[at] == ':') return path.substr(0, at + 1);  // "C:name": the drive's current folder
  if (at == 0 || (at == 2 && path[1] == ':')) return path.substr(0, at + 1);  // a root
  return path.substr(0, at);
}

std::string ModuleFolder(const void* address) {
  HMODULE module = nullptr;
  // The address is passed as LPCSTR because FROM_ADDRESS takes the address in place of a name;
  // UNCHANGED_REFCOUNT means the handle needs no FreeLibrary.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module)) {
    return "";
  }
  char path[4 * MAX_PATH];
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  // GetModuleFileNameA returns the buffer size when it has to cut the name, so n equal to sizeof
  // path counts as a failure.
  if (n == 0 || n >= sizeof path) return "";  // none, or cut short
  std::string file(path, n);
  size_t at = file.find_last_of("/\\");
  if (at == std::string::npos) return "";
  return file.substr(0, at);
}

bool OpenLogForNewRun(const std::string& full, FILE*& out, std::string& reason) {
  auto fail = [&](const std::string& why) {
    reason = why;
    return false;
  };
  // The last component itself, never what a reparse point leads to; backup
  // semantics so that a folder opens and is refused below.
  HANDLE h = CreateFileA(
      full.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A create that fails with access denied may have hit a link or a folder, so its attributes are
  // read to give a clearer reason; otherwise the system's reason stands.
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesA(full.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return fail("it is a symbolic link");
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(kIsDirectory);
    }
    return fail(Reason(error));
  }
  auto refuse = [&](const std::string& why) {
    CloseHandle(h);
    return fail(why);
  };
  // From here on, refuse closes the handle, and every failure path goes through it until the
  // handle is passed to the C runtime.
  if (GetFileType(h) != FILE_TYPE_DISK) return refuse("not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return refuse(Reason(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return refuse("it is a symbolic link");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return refuse(kIsDirectory);
  // The header is read from offset 0, where a newly opened handle's file pointer sits.
  if (info.nFileSizeHigh != 0 || info.nFileSizeLow != 0) {
    // Only a log of ours is emptied for the new run.
    char head[sizeof kEventLogHeader - 1] = {};
    DWORD n = 0;
    if (!ReadFile(h, head, sizeof head, &n, nullptr) || n != sizeof head ||
        std::memcmp(head, kEventLogHeader, sizeof head) != 0) {
      return refuse(kNotAnEventLog);
    }
  }
  LARGE_INTEGER start{};
  // The header read moved the pointer past the header, so it is put back to 0 before SetEndOfFile
  // cuts the file to zero length.
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    return refuse(Reason(GetLastError()));
  }
  // Binary: the lines end in "\n" as on Linux.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) return refuse("Too many open files");
  FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) {
    // Because _close has already released the handle, fail is used here and not refuse, so the
    // handle is not closed twice.
    _close(fd);  // closes the handle with it
    return fail("Too many open files");
  }
  out = f;
  return true;
}

// Classifies the path as the POSIX build does, with the checks in order: disk type, information,
// reparse point, folder, zero size, header. Only ERROR_FILE_NOT_FOUND counts as Missing, so a
// missing folder in the path gives Other with a reason.
LogSlot ProbeLogSlot(const std::string& path, std::string& reason) {
  HANDLE h = CreateFileA(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return LogSlot::Missing;
    reason = Reason(error);
    return LogSlot::Other;
  }
  LogSlot slot = LogSlot::Other;
  BY_HANDLE_FILE_INFORMATION info{};
  char head[sizeof kEventLogHeader - 1] = {};
  DWORD n = 0;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    reason = "not a regular file";
  } else if (!GetFileInformationByHandle(h, &info)) {
    reason = Reason(GetLastError());
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    reason = "it is a symbolic link";
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    reason = kIsDirectory;
  } else if (info.nFileSizeHigh == 0 && info.nFileSizeLow == 0) {
    slot = LogSlot::Empty;
  } else if (ReadFile(h, head, sizeof head, &n, nullptr) && n == sizeof head &&
             std::memcmp(head, kEventLogHeader, sizeof head) == 0) {
    slot = LogSlot::Log;
  } else {
    reason = kNotAnEventLog;
  }
  CloseHandle(h);
  return slot;
}

// Without MOVEFILE_REPLACE_EXISTING: a name that is taken is never replaced.
// The open log of this library was opened sharing deletion, so it can be
// renamed while it is being ended.
bool RenameLogFile(const std::string& from, const std::string& to, std::string& reason) {
  // A target name that already exists makes the move fail, and the system's reason is returned.
  if (MoveFileExA(from.c_str(), to.c_str(), 0)) return true;
  reason = Reason(GetLastError());
  return false;
}

bool RemoveLogFile(const std::string& path, std::string& reason) {
  // DeleteFileA removes the named file and leaves the folder it is in.
  if (DeleteFileA(path.c_str())) return true;
  reason = Reason(GetLastError());
  return false;
}

}  // namespace cellsim
