// Dynamic loading over dlopen/dlsym/dlclose, with a search for bare names
// that never looks in the current directory, and the in-process libraries
// that tests register.
#include "platform/dynload.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/library_seam.h"
#include "platform/winapi.h"
#include "trovik/install_layout.h"

namespace {

thread_local DWORD lastError = 0;

void SetError(DWORD code) {
  lastError = code;
}

// In-process libraries live in a deque so that their addresses, which serve
// as handles, stay put while more are registered.
struct InProcessLibrary {
  std::string fileName;
  InProcessResolver resolver;
};

std::mutex registryMutex;
std::deque<InProcessLibrary>& Registry() {
  static std::deque<InProcessLibrary> registry;
  return registry;
}
std::atomic<int> inProcessReleases{0};

// Handles that dlopen gave us, with how often each was opened, so that a
// stray handle is refused instead of being passed to dlclose or dlsym.
std::map<void*, int>& OpenHandles() {
  static std::map<void*, int> handles;
  return handles;
}

InProcessLibrary* FindInProcess(HMODULE module) {
  for (InProcessLibrary& library : Registry()) {
    if (reinterpret_cast<HMODULE>(&library) == module) return &library;
  }
  return nullptr;
}

bool IsKnownDlHandle(HMODULE module) {
  return OpenHandles().count(reinterpret_cast<void*>(module)) != 0;
}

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

// The dynamic loader maps an ELF file's load segments without checking that
// the file really holds them; touching a segment that lies past the end of a
// cut-short file kills the process with SIGBUS. So a 64-bit ELF file whose
// headers or load segments reach past its end is refused here. Anything that
// is not such a file is left for dlopen to judge.
bool ElfSegmentsInsideFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  bool inside = true;
  struct stat info {};
  Elf64_Ehdr header{};
  if (fstat(fd, &info) == 0 && pread(fd, &header, sizeof header, 0) == ssize_t{sizeof header} &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64) {
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    const uint64_t tableEnd =
        header.e_phoff + uint64_t{header.e_phnum} * uint64_t{sizeof(Elf64_Phdr)};
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phoff > fileSize ||
        tableEnd > fileSize) {
      inside = false;
    }
    for (unsigned i = 0; inside && i < header.e_phnum; ++i) {
      Elf64_Phdr segment{};
      const off_t at = static_cast<off_t>(header.e_phoff + i * sizeof(Elf64_Phdr));
      if (pread(fd, &segment, sizeof segment, at) != ssize_t{sizeof segment}) {
        inside = false;
      } else if (segment.p_type == PT_LOAD &&
                 (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset)) {
        inside = false;
      }
    }
  }
  close(fd);
  return inside;
}

HMODULE OpenAbsolute(const std::string& path) {
  if (!ElfSegmentsInsideFile(path)) {
    SetError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(registryMutex);
  ++OpenHandles()[handle];
  return reinterpret_cast<HMODULE>(handle);
}

DWORD CopyOut(const std::string& text, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  size_t length = text.size();
  if (length >= size) {
    length = size - 1;
    SetError(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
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

void RegisterInProcessLibrary(const char* fileName, InProcessResolver resolver) {
  if (fileName == nullptr) return;
  std::lock_guard<std::mutex> lock(registryMutex);
  for (InProcessLibrary& library : Registry()) {
    if (library.fileName == fileName) {
      library.resolver = resolver;
      return;
    }
  }
  if (resolver != nullptr) Registry().push_back({fileName, resolver});
}

int InProcessLibraryReleaseCount() {
  return inProcessReleases.load();
}

HMODULE LoadLibraryA(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') {
    SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (InProcessLibrary& library : Registry()) {
      if (library.resolver != nullptr && library.fileName == fileName) {
        return reinterpret_cast<HMODULE>(&library);
      }
    }
  }

  if (std::strchr(fileName, '/') != nullptr) {
    std::string path = fileName;
    if (path[0] != '/') {
      // A relative path is meant relative to the current directory; dlopen
      // is still handed an absolute one.
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) {
        SetError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
      path = std::string(cwd) + "/" + path;
    }
    if (!IsLoadableCandidate(path)) {
      SetError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    return OpenAbsolute(path);
  }

  for (const std::string& dir : LibrarySearchDirectories()) {
    std::string candidate = (dir == "/" ? dir : dir + "/") + fileName;
    if (!IsLoadableCandidate(candidate)) continue;
    // Found: this file is the library, whether or not it loads.
    return OpenAbsolute(candidate);
  }
  SetError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (name == nullptr) {
    SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  InProcessResolver resolver = nullptr;
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    if (InProcessLibrary* library = FindInProcess(module)) {
      resolver = library->resolver;
      if (resolver == nullptr) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
    } else if (module == nullptr || !IsKnownDlHandle(module)) {
      SetError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  if (resolver != nullptr) {
    FARPROC entry = resolver(name);
    if (entry == nullptr) SetError(ERROR_PROC_NOT_FOUND);
    return entry;
  }
  dlerror();
  void* symbol = dlsym(reinterpret_cast<void*>(module), name);
  if (symbol == nullptr) {
    SetError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    if (FindInProcess(module) != nullptr) {
      ++inProcessReleases;
      return 1;
    }
    auto it = OpenHandles().find(reinterpret_cast<void*>(module));
    if (module == nullptr || it == OpenHandles().end()) {
      SetError(ERROR_INVALID_HANDLE);
      return 0;
    }
    if (--it->second == 0) OpenHandles().erase(it);
  }
  // Outside the lock: the library's destructors run here.
  if (dlclose(reinterpret_cast<void*>(module)) != 0) {
    SetError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  std::string path;
  if (module == nullptr) {
    char exe[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) {
      SetError(ERROR_INVALID_HANDLE);
      return 0;
    }
    path.assign(exe, static_cast<size_t>(length));
    return CopyOut(path, buffer, size);
  }
  {
    std::lock_guard<std::mutex> lock(registryMutex);
    if (InProcessLibrary* library = FindInProcess(module)) {
      path = "/in-process/" + library->fileName;
    } else if (!IsKnownDlHandle(module)) {
      SetError(ERROR_INVALID_HANDLE);
      return 0;
    }
  }
  if (path.empty()) {
    link_map* map = nullptr;
    if (dlinfo(reinterpret_cast<void*>(module), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr || map->l_name[0] == '\0') {
      SetError(ERROR_INVALID_HANDLE);
      return 0;
    }
    path = map->l_name;
  }
  return CopyOut(path, buffer, size);
}

DWORD GetLastError() {
  return lastError;
}
