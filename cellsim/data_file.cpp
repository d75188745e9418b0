#include "cellsim/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cellsim/config.h"

namespace cellsim {

namespace {

std::string Reason(int error) {
  return std::strerror(error);
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string& out, int& error) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat refuses it.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return error == ENOENT ? ReadResult::NotFound : ReadResult::Error;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = errno;
    close(fd);
    return ReadResult::Error;
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return ReadResult::Error;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      close(fd);
      return ReadResult::Error;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > kMaxFileSize) {
      close(fd);
      return ReadResult::TooLarge;
    }
  }
  close(fd);
  error = 0;
  out = std::move(text);
  return ReadResult::Ok;
}

bool ReadDataFile(const std::string& name, const std::string& dataDir, std::string& text,
                  std::string& foundPath, std::string& problem) {
  int error = 0;
  std::string path = name;
  ReadResult r = ReadWholeFile(path, text, error);
  if (r == ReadResult::NotFound && name.find('/') == std::string::npos && !dataDir.empty()) {
    int error2 = 0;
    path = dataDir + "/" + name;
    r = ReadWholeFile(path, text, error2);
    if (r == ReadResult::NotFound) {
      problem = Reason(error) + " (looked in the current directory and in " + dataDir + ")";
      return false;
    }
    error = error2;
  }
  if (r == ReadResult::Ok) {
    foundPath = path;
    return true;
  }
  if (r == ReadResult::TooLarge) {
    problem = "file larger than 1 MiB";
  } else if (error == EINVAL) {
    problem = path + " is not a regular file";
  } else {
    problem = path == name ? Reason(error) : path + ": " + Reason(error);
  }
  return false;
}

bool WriteWholeFile(const char* path, const std::string& text, std::string& problem) {
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    problem = Reason(errno) + ".";
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) problem = "write failed.";
  return ok;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool OpenEventLog(const std::string& path, const std::string& baseDir, FILE*& out,
                  std::string& problem) {
  std::string full = path.empty() || path[0] == '/' || baseDir.empty() || baseDir == "."
                         ? path
                         : baseDir + "/" + path;
  auto fail = [&](const std::string& why) {
    problem = "Cannot open the event log " + full + ": " + why + ".";
    return false;
  };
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
  if (st.st_size > 0) {
    // Only a log of ours is emptied for the new run.
    char head[sizeof kEventLogHeader - 1] = {};
    ssize_t n = pread(fd, head, sizeof head, 0);
    if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kEventLogHeader, sizeof head)) {
      close(fd);
      return fail("the file is not an event log, and is left as it is");
    }
  }
  if (ftruncate(fd, 0) != 0) {
    int e = errno;
    close(fd);
    return fail(Reason(e));
  }
  // Writes need not wait: a regular file, but keep them plain blocking ones.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    int e = errno;
    close(fd);
    return fail(Reason(e));
  }
  out = f;
  return true;
}

}  // namespace cellsim
