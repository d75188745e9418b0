// The ring's folder and files on POSIX: a private folder (mode 0700, owned
// by this user) opened once, files created through it with mode 0600 and
// never through a symbolic link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "trace_files.h"

namespace {

// Makes every missing folder of path with mode 0700.
void MakeFolders(const std::string& path) {
  // Starting at 1 skips the root of an absolute path. Each prefix before a '/' and then the whole
  // path is made, so "/a/b" makes "/a" and then "/a/b". Errors such as an existing folder are
  // ignored and left to the open that follows.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
  }
}

}  // namespace

bool TraceGetEnvironment(const char* name, std::string& value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  value = text;
  return true;
}

std::string TraceStateFolder() {
  std::string state;
  // On an empty value, state[0] is the terminating zero, so empty and relative values both fall
  // through.
  if (TraceGetEnvironment("XDG_STATE_HOME", state) && state[0] == '/') return state + "/trovik";
  std::string home;
  if (TraceGetEnvironment("HOME", home) && home[0] == '/') return home + "/.local/state/trovik";
  return std::string();
}

std::string TraceFilePath(const TraceFolder& folder, const char* name) {
  return folder.path + "/" + name;
}

uint32_t TraceProcessId() {
  return static_cast<uint32_t>(getpid());
}

bool TraceFolderOpen(TraceFolder& folder, std::string& why) {
  MakeFolders(folder.path);
  // O_NOFOLLOW refuses a last component that is a symbolic link, and O_DIRECTORY refuses anything
  // but a folder.
  const int dir = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // A folder owned by another user is refused with EPERM's words.
  if (dir < 0 || fstat(dir, &st) != 0 || st.st_uid != geteuid()) {
    why = std::strerror(dir < 0 ? errno : EPERM);
    if (dir >= 0) close(dir);
    return false;
  }
  // Any group or other permission bits are dropped through the open handle, so the folder becomes
  // 0700.
  if ((st.st_mode & 077) != 0) fchmod(dir, 0700);
  folder.handle = dir;
  return true;
}

void TraceFolderClose(TraceFolder& folder) {
  if (folder.handle != kTraceNoHandle) close(static_cast<int>(folder.handle));
  folder.handle = kTraceNoHandle;
}

TraceCreate TraceFileCreate(const TraceFolder& folder, const char* name, TraceHandle& file,
                            std::string& why) {
  // O_EXCL with O_CREAT fails on any existing name, a dangling link included, and that case is
  // returned as kExists rather than as a failure.
  const int fd = openat(static_cast<int>(folder.handle), name,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    file = fd;
    return TraceCreate::kCreated;
  }
  if (errno == EEXIST) return TraceCreate::kExists;
  why = std::strerror(errno);
  return TraceCreate::kFailed;
}

bool TraceFileWrite(TraceHandle file, const uint8_t* data, size_t size, std::string& why) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(static_cast<int>(file), data + done, size - done);
    // An interrupted write is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing is reported as no space.
      why = std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void TraceFileClose(TraceHandle& file) {
  if (file != kTraceNoHandle) close(static_cast<int>(file));
  file = kTraceNoHandle;
}

std::vector<TraceRingFile> TraceFolderList(const TraceFolder& folder,
                                           bool (*wanted)(const char* name)) {
  std::vector<TraceRingFile> files;
  const int dir = static_cast<int>(folder.handle);
  // closedir closes the descriptor it was given, so a copy is listed and the folder's handle stays
  // open.
  const int copy = dup(dir);
  if (copy < 0) return files;
  DIR* d = fdopendir(copy);
  if (d == nullptr) {
    close(copy);
    return files;
  }
  // The copy shares the folder's read position with earlier listings.
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    if (!wanted(e->d_name)) continue;
    struct stat st {};
    // Each entry is checked through the folder's handle without following links, so links and
    // folders are skipped.
    if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({e->d_name, static_cast<uint64_t>(st.st_size)});
  }
  closedir(d);
  return files;
}

bool TraceFileRemove(const TraceFolder& folder, const std::string& name) {
  // Flag 0 removes only entries that are not folders.
  return unlinkat(static_cast<int>(folder.handle), name.c_str(), 0) == 0;
}
