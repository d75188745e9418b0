// The POSIX side of the library's files: open(2) with the flags that keep a
// FIFO or a symbolic link from doing harm, dladdr for the library's folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cellsim/config.h"
#include "cellsim/data_file.h"

namespace cellsim {

namespace {

// Turns a saved errno value into the system's text through strerror; callers copy errno first so
// that a later call such as close cannot change it.
std::string Reason(int error) {
  return std::strerror(error);
}

}  // namespace

// Opens the path, refuses anything but a regular file, then reads 64 KiB chunks until read returns
// 0, retrying a read that a signal interrupted. For example, a 150000-byte file is read as 65536,
// 65536 and 18928 bytes, then 0. out is assigned only on Ok, so every failure leaves the caller's
// string as it was.
ReadResult ReadWholeFile(const std::string& path, std::string& out, std::string& reason) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat refuses it.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    reason = Reason(error);
    // Only ENOENT counts as NotFound; every other failure, such as EACCES, is an Error with its
    // reason set.
    return error == ENOENT ? ReadResult::NotFound : ReadResult::Error;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    reason = Reason(errno);
    close(fd);
    return ReadResult::Error;
  }
  // A directory is an Error with the EISDIR text; a FIFO, socket or device is NotRegular and
  // reason is left unset.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    if (S_ISDIR(st.st_mode)) {
      reason = Reason(EISDIR);
      return ReadResult::Error;
    }
    return ReadResult::NotRegular;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = Reason(errno);
      close(fd);
      return ReadResult::Error;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // The size is checked after each append, so the text can pass kMaxFileSize by up to one chunk
    // before TooLarge is returned; none of it reaches out.
    if (text.size() > kMaxFileSize) {
      close(fd);
      return ReadResult::TooLarge;
    }
  }
  close(fd);
  out = std::move(text);
  return ReadResult::Ok;
}

bool NameHasFolder(const std::string& name) {
  return name.find('/') != std::string::npos;
}

bool IsAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

// realpath resolves every symbolic link and needs the file to exist; when it fails, the path is
// returned as given and may still be relative.
std::string AbsolutePath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string full = real;
  std::free(real);
  return full;
}

// Examples: "a/b/c" gives "a/b", "/x" gives "/", and "name" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ModuleFolder(const void* address) {
  Dl_info info;
  // An empty string means the folder is unknown: dladdr found no object at the address, or it gave
  // no file name.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  // A host may load the library through a descriptor it checked first
  // (/proc/self/fd/N); the descriptor names the file, so the real path is
  // read through it.
  std::string path = info.dli_fname;
  if (char* real = realpath(info.dli_fname, nullptr)) {
    path = real;
    std::free(real);
  }
  // A name without a slash also gives an empty string; a found folder carries no trailing slash.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash);
}

bool OpenLogForNewRun(const std::string& full, FILE*& out, std::string& reason) {
  auto fail = [&](const std::string& why) {
    reason = why;
    return false;
  };
  // O_NOFOLLOW makes a symbolic link as the last component fail with ELOOP, which is reported in
  // words; a missing file is created with mode 0644.
  int fd = open(full.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    return fail(e == ELOOP ? "it is a symbolic link" : Reason(e));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return fail(Reason(e));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return fail("not a regular file");
  }
  // A file that is empty, or was just created, skips the check; a longer one must begin with the
  // log header's bytes, and a shorter read also counts as a mismatch.
  if (st.st_size > 0) {
    // Only a log of ours is emptied for the new run.
    char head[sizeof kEventLogHeader - 1] = {};
    ssize_t n = pread(fd, head, sizeof head, 0);
    if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kEventLogHeader, sizeof head)) {
      close(fd);
      return fail(kNotAnEventLog);
    }
  }
  // The file is truncated only after the header check, so a file that is not an event log is never
  // emptied.
  if (ftruncate(fd, 0) != 0) {
    int e = errno;
    close(fd);
    return fail(Reason(e));
  }
  // Writes need not wait: a regular file, but keep them plain blocking ones.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // On success the FILE takes over fd and a later fclose closes it; on failure fd is still open,
  // so it is closed here.
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    int e = errno;
    close(fd);
    return fail(Reason(e));
  }
  out = f;
  return true;
}

// Sorts the path into Missing, Empty, Log or Other without following a final symbolic link, and
// sets reason only for Other. A file that has content but is shorter than the header is Other.
LogSlot ProbeLogSlot(const std::string& path, std::string& reason) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return LogSlot::Missing;
    reason = e == ELOOP ? "it is a symbolic link" : Reason(e);
    return LogSlot::Other;
  }
  struct stat st {};
  LogSlot slot = LogSlot::Other;
  char head[sizeof kEventLogHeader - 1] = {};
  if (fstat(fd, &st) != 0) {
    reason = Reason(errno);
  } else if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
  } else if (st.st_size == 0) {
    slot = LogSlot::Empty;
  } else if (pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
             std::memcmp(head, kEventLogHeader, sizeof head) == 0) {
    slot = LogSlot::Log;
  } else {
    reason = kNotAnEventLog;
  }
  close(fd);
  return slot;
}

bool RenameLogFile(const std::string& from, const std::string& to, std::string& reason) {
  // POSIX rename replaces an existing target name.
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  reason = Reason(errno);
  return false;
}

bool RemoveLogFile(const std::string& path, std::string& reason) {
  // unlink removes the name itself, so a symbolic link is removed, not its target.
  if (unlink(path.c_str()) == 0) return true;
  reason = Reason(errno);
  return false;
}

}  // namespace cellsim
