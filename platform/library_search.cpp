// Where a library name is looked for: the executable's directories, the
// absolute LD_LIBRARY_PATH entries, ld.so.conf and the system directories,
// never the current directory for being the current directory.
#include <glob.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dynload.h"
#include "trovik/install_layout.h"

namespace {

void AddDirectory(std::vector<std::string>& dirs, std::string dir) {
  if (dir.empty() || dir[0] != '/') return;  // relative entries are never searched
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  for (const std::string& known : dirs) {
    if (known == dir) return;
  }
  dirs.push_back(std::move(dir));
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The directory with '.' and '..' and symbolic links resolved, when it
// exists; as given otherwise.
std::string CanonicalDirectory(const std::string& dir) {
  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) != nullptr) return resolved;
  std::string normal = std::filesystem::path(dir).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Reads one ld.so.conf-style file: a directory per line, '#' comments,
// "include <glob>" lines (relative globs are relative to the file's folder).
// A file that is already being read (an include loop) is skipped.
void ReadLdConf(const std::string& path, std::vector<std::string>& dirs,
                std::vector<std::string>& reading) {
  std::string self = CanonicalDirectory(path);
  if (reading.size() > 16 || std::find(reading.begin(), reading.end(), self) != reading.end()) {
    return;
  }
  reading.push_back(self);
  std::ifstream in(path);
  if (!in) return;
  std::string folder = path.substr(0, path.rfind('/') + 1);
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    if (line.compare(0, 8, "include ") == 0 || line.compare(0, 8, "include\t") == 0) {
      std::string pattern = Trim(line.substr(8));
      if (!pattern.empty() && pattern[0] != '/') pattern = folder + pattern;
      glob_t found{};
      if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) ReadLdConf(found.gl_pathv[i], dirs, reading);
      }
      globfree(&found);
      continue;
    }
    if (line.compare(0, 6, "hwcap ") == 0) continue;
    // Old-style lines may carry "=type" or several entries split by spaces,
    // commas or colons.
    size_t start = 0;
    while (start < line.size()) {
      size_t end = line.find_first_of(" \t,:", start);
      if (end == std::string::npos) end = line.size();
      std::string entry = line.substr(start, end - start);
      size_t eq = entry.find('=');
      if (eq != std::string::npos) entry.resize(eq);
      AddDirectory(dirs, entry);
      start = end + 1;
    }
  }
  reading.pop_back();
}

const char* MultiarchTriplet() {
#if defined(__x86_64__)
  return "x86_64-linux-gnu";
#elif defined(__aarch64__)
  return "aarch64-linux-gnu";
#elif defined(__i386__)
  return "i386-linux-gnu";
#elif defined(__arm__)
  return "arm-linux-gnueabihf";
#else
  return nullptr;
#endif
}

bool IsLoadableCandidate(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

void AppendLdConfDirectories(const std::string& confPath, std::vector<std::string>& dirs) {
  std::vector<std::string> reading;
  ReadLdConf(confPath, dirs, reading);
}

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  path[length] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return "";
  if (slash == path) return "/";
  *slash = '\0';
  return path;
}

std::vector<std::string> LibrarySearchDirectories() {
  std::vector<std::string> dirs;
  std::string exeDir = ExecutableDirectory();
  if (!exeDir.empty()) {
    AddDirectory(dirs, exeDir);
    AddDirectory(dirs, CanonicalDirectory(exeDir + "/" + kLibraryDirFromExecutable));
  }
  if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
    std::string value = env;
    size_t start = 0;
    while (start <= value.size()) {
      size_t end = value.find_first_of(":;", start);
      if (end == std::string::npos) end = value.size();
      AddDirectory(dirs, value.substr(start, end - start));
      start = end + 1;
    }
  }
  AppendLdConfDirectories("/etc/ld.so.conf", dirs);
  if (const char* triplet = MultiarchTriplet()) {
    AddDirectory(dirs, std::string("/lib/") + triplet);
    AddDirectory(dirs, std::string("/usr/lib/") + triplet);
  }
  AddDirectory(dirs, "/lib");
  AddDirectory(dirs, "/usr/lib");
  return dirs;
}

DWORD LocateLibrary(const char* fileName, std::string& path) {
  if (fileName == nullptr || fileName[0] == '\0') return ERROR_INVALID_PARAMETER;
  if (std::strchr(fileName, '/') != nullptr) {
    path = fileName;
    if (path[0] != '/') {
      // A relative path is meant relative to the current directory; the
      // loader is still handed an absolute one.
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) return ERROR_MOD_NOT_FOUND;
      path = std::string(cwd) + "/" + path;
    }
    return IsLoadableCandidate(path) ? 0 : ERROR_MOD_NOT_FOUND;
  }
  for (const std::string& dir : LibrarySearchDirectories()) {
    std::string candidate = (dir == "/" ? dir : dir + "/") + fileName;
    if (IsLoadableCandidate(candidate)) {
      path = std::move(candidate);
      return 0;
    }
  }
  return ERROR_MOD_NOT_FOUND;
}
