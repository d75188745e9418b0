// The system loader over dlopen/dlsym/dlclose.
//
// A library file is opened once: that descriptor is checked (a regular
// file, its ELF load segments inside it) and the same descriptor is what
// dlopen loads, through /proc/self/fd/N. A file swapped in at the path after
// the check is therefore never loaded. The descriptor stays open while the
// library is loaded, and the loaded object is named after its real path.
//
// Handles are counted in a table, so that a stray or released handle is
// refused instead of reaching dlsym or dlclose, and the table keeps the path
// the file was found at for GetModuleFileNameA.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/dynload.h"
#include "platform/elf_check.h"
#include "platform/loader.h"

namespace {

struct LoadedLibrary {
  int count = 0;     // loads not yet released
  int fd = -1;       // the descriptor it was loaded through
  std::string path;  // the file as found
};

// The device and inode of the file mapped at address, from /proc/self/maps.
bool MappedFileAt(const void* address, dev_t& device, ino_t& inode) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool found = false;
  char line[PATH_MAX + 128];
  while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
    uintptr_t start = 0, end = 0;
    unsigned major = 0, minor = 0;
    unsigned long long node = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*x %x:%x %llu", &start, &end, &major,
                    &minor, &node) == 5 &&
        start <= at && at < end) {
      device = makedev(major, minor);
      inode = static_cast<ino_t>(node);
      found = true;
    }
  }
  std::fclose(maps);
  return found;
}

// Whether the object behind handle was mapped from another file than the
// open file fd. The loader recognises an object it has loaded by every name
// it was opened under, so a /proc/self/fd/N name that an earlier library
// still carries would hand back that library for a new file on a reused
// descriptor. When the mapping cannot be read, the answer is taken as is.
bool IsFromOtherFile(void* handle, int fd) {
  struct stat file {};
  link_map* map = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  if (fstat(fd, &file) != 0 || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      !MappedFileAt(map->l_ld, device, inode)) {
    return false;
  }
  return device != file.st_dev || inode != file.st_ino;
}

class DlLoader final : public Loader {
 public:
  HMODULE Load(const char* fileName) override {
    std::string path;
    if (DWORD error = LocateLibrary(fileName, path); error != 0) {
      return Fail(error, error == ERROR_INVALID_PARAMETER ? "no library name given"
                                                          : "no such file in the library search");
    }
    // Non-blocking, so that a FIFO in the library's place cannot hold the
    // panel; anything but a regular file is refused below.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      const int openError = errno;
      return Fail(openError == ENOENT ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT,
                  std::strerror(openError));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      return Fail(ERROR_BAD_EXE_FORMAT, "not a regular file");
    }
    if (!ElfSegmentsInsideFile(fd)) {
      close(fd);
      return Fail(ERROR_BAD_EXE_FORMAT, "not an ELF file whose load segments lie inside it");
    }
    void* handle = OpenDescriptor(fd, path);
    if (handle == nullptr) {
      close(fd);
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return nullptr;
    }
    NoteLoadFailure(0, "");
    std::lock_guard<std::mutex> lock(mutex_);
    LoadedLibrary& library = handles_[handle];
    if (library.count++ == 0) {
      library.fd = fd;
      library.path = std::move(path);
    } else {
      close(fd);  // the same file, already loaded through its first descriptor
    }
    return reinterpret_cast<HMODULE>(handle);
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
    dlerror();
    void* symbol = dlsym(reinterpret_cast<void*>(module), name);
    if (symbol == nullptr) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
  }

  BOOL Release(HMODULE module) override {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handles_.find(reinterpret_cast<void*>(module));
      if (module == nullptr || it == handles_.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
      }
      if (--it->second.count == 0) {
        fd = it->second.fd;
        handles_.erase(it);
      }
    }
    // Outside the lock: the library's destructors run here, and they still
    // find their file through the descriptor.
    const bool closed = dlclose(reinterpret_cast<void*>(module)) == 0;
    if (fd >= 0) close(fd);
    if (!closed) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    return 1;
  }

  DWORD ModuleFileName(HMODULE module, char* buffer, DWORD size) override {
    std::string path;
    if (module == nullptr) {
      // The link read into a buffer grown until it fits: a path has no
      // fixed limit.
      std::string exe(PATH_MAX, '\0');
      ssize_t length = 0;
      while ((length = readlink("/proc/self/exe", exe.data(), exe.size())) > 0 &&
             static_cast<size_t>(length) == exe.size()) {
        exe.resize(exe.size() * 2);
      }
      if (length <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
      }
      path.assign(exe.data(), static_cast<size_t>(length));
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handles_.find(reinterpret_cast<void*>(module));
      if (it == handles_.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
      }
      path = it->second.path;
    }
    return CopyModuleFileName(path.data(), path.size(), buffer, size);
  }

 private:
  bool IsLoaded(HMODULE module) {
    std::lock_guard<std::mutex> lock(mutex_);
    return module != nullptr && handles_.count(reinterpret_cast<void*>(module)) != 0;
  }

  static HMODULE Fail(DWORD code, const char* text) {
    NoteLoadFailure(code, text);
    SetLastError(code);
    return nullptr;
  }

  // dlopen of the open file fd, the file found at path. When the loader
  // answers with an object that came from another file (one that still
  // carries this descriptor's name), that answer is dropped and the file is
  // opened again under another descriptor number, a name that object does
  // not carry; fd is then that descriptor. A failure is noted with
  // dlerror()'s text, which names the file by its path.
  static void* OpenDescriptor(int& fd, const std::string& path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      const std::string name = DescriptorName(fd);
      dlerror();
      void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* reason = dlerror();
        std::string text = reason != nullptr ? reason : "the dynamic loader refused the file";
        if (text.compare(0, name.size(), name) == 0) text.replace(0, name.size(), path);
        NoteLoadFailure(ERROR_BAD_EXE_FORMAT, text.c_str());
        return nullptr;
      }
      if (!IsFromOtherFile(handle, fd)) {
        return handle;
      }
      dlclose(handle);
      const int alias = fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
      if (alias < 0) {
        NoteLoadFailure(ERROR_BAD_EXE_FORMAT, std::strerror(errno));
        return nullptr;
      }
      close(fd);
      fd = alias;
    }
    NoteLoadFailure(ERROR_BAD_EXE_FORMAT, "the dynamic loader keeps handing back another file");
    return nullptr;
  }

  // The name the checked descriptor is loaded under.
  static std::string DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

  std::mutex mutex_;
  std::map<void*, LoadedLibrary> handles_;
};

}  // namespace

Loader& SystemLoader() {
  static DlLoader loader;
  return loader;
}
