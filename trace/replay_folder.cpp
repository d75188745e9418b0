#include "trace/replay_folder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace {

namespace fs = std::filesystem;

constexpr char kPrefix[] = "trovik-replay-";

std::string made;  // the folder of this process, once made

// The process number a folder's name ends in; false for a name of another form.
bool FolderPid(const std::string& name, unsigned long& pid) {
  const size_t prefix = sizeof kPrefix - 1;
  if (name.size() <= prefix || name.size() > prefix + 10 || name.compare(0, prefix, kPrefix) != 0) {
    return false;
  }
  pid = 0;
  for (size_t i = prefix; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    pid = pid * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  return pid != 0;
}

#ifdef _WIN32

bool ProcessGone(unsigned long pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process != nullptr) {
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return !running;
  }
  // Another user's process is there but cannot be opened.
  return GetLastError() == ERROR_INVALID_PARAMETER;
}

// A folder of ours, not a link: the profile's temporary folder is the user's own.
bool Ours(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

unsigned long OwnPid() {
  return static_cast<unsigned long>(_getpid());
}

void HoldSignals(bool) {}
void InstallHandlers() {}
void RemoveHandlers() {}

#else

bool ProcessGone(unsigned long pid) {
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A folder of this user's, not a link to one: the temporary folder is shared.
bool Ours(const fs::path& path) {
  struct stat s {};
  return lstat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode) && s.st_uid == geteuid();
}

unsigned long OwnPid() {
  return static_cast<unsigned long>(getpid());
}

// What the handler needs, ready before it can run: the folder open, and
// its path.
int folderFd = -1;
char folderPath[4096];
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Removes the folder's files and the folder with async-signal-safe calls
// only (the recorder writes plain files into it, no folders), then lets
// the signal end the process as it would have.
void OnSignal(int signal) {
  if (folderFd >= 0) {
    alignas(8) char entries[4096];
    for (;;) {
      const long n = syscall(SYS_getdents64, folderFd, entries, sizeof entries);
      if (n <= 0) break;
      bool removed = false;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
        const char* name = entry->d_name;
        const bool dots =
            name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
        if (!dots && unlinkat(folderFd, name, 0) == 0) removed = true;
        at += entry->d_reclen;
      }
      // Entries removed: read the folder again from its start.
      if (removed) lseek(folderFd, 0, SEEK_SET);
    }
    rmdir(folderPath);
  }
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// Holds the signals while the folder is made and its handlers are not yet
// there, so that one that comes meanwhile finds them.
void HoldSignals(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) sigaddset(&set, s);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void InstallHandlers() {
  if (made.size() >= sizeof folderPath) return;
  folderFd = open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) return;
  std::snprintf(folderPath, sizeof folderPath, "%s", made.c_str());
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  for (const int s : kSignals) sigaddset(&action.sa_mask, s);
  for (const int s : kSignals) sigaction(s, &action, nullptr);
}

void RemoveHandlers() {
  for (const int s : kSignals) std::signal(s, SIG_DFL);
  if (folderFd >= 0) close(folderFd);
  folderFd = -1;
}

#endif

// The folders of replays whose process is gone, removed.
void RemoveStale(const fs::path& temp) {
  std::error_code error;
  for (fs::directory_iterator e(temp, error); !error && e != fs::directory_iterator();
       e.increment(error)) {
    unsigned long pid = 0;
    if (!FolderPid(e->path().filename().string(), pid) || pid == OwnPid()) continue;
    if (!Ours(e->path()) || !ProcessGone(pid)) continue;
    std::error_code ignored;
    fs::remove_all(e->path(), ignored);
  }
}

}  // namespace

std::string ReplayFolderMake(std::string& error) {
  std::error_code fsError;
  const fs::path temp = fs::temp_directory_path(fsError);
  if (fsError) {
    error = "no temporary folder: " + fsError.message();
    return "";
  }
  RemoveStale(temp);
  const fs::path folder = temp / (kPrefix + std::to_string(OwnPid()));
  // A folder of an earlier process of the same number, gone.
  fs::remove_all(folder, fsError);
  HoldSignals(true);
  if (!fs::create_directory(folder, fsError)) {
    HoldSignals(false);
    error = folder.string() + ": " + (fsError ? fsError.message() : "already there");
    return "";
  }
  made = folder.string();
  InstallHandlers();
  HoldSignals(false);
  return made;
}

void ReplayFolderRemove() {
  if (made.empty()) return;
  RemoveHandlers();
  std::error_code ignored;
  fs::remove_all(fs::path(made), ignored);
  made.clear();
}
