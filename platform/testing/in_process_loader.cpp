// The loader that tests install: registered in-process libraries first,
// everything else through the system loader.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "platform/loader.h"
#include "platform/testing/library_seam.h"

namespace {

// In-process libraries live in a deque so that their addresses, which serve
// as handles, stay put while more are registered. An entry stays after it
// is removed (resolver null), so that its stale handle is still told apart.
struct InProcessLibrary {
  std::string fileName;
  InProcessResolver resolver;
};

// Registered names are matched exactly and answered with the address of their deque entry as the
// handle; a name or handle not in the registry goes on to the system loader.
class InProcessLoader final : public Loader {
 public:
  HMODULE Load(const char* fileName) override {
    if (fileName != nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (InProcessLibrary& library : registry_) {
        // A removed entry (null resolver) is skipped, so its name falls through to the system
        // loader.
        if (library.resolver != nullptr && library.fileName == fileName) {
          return reinterpret_cast<HMODULE>(&library);
        }
      }
    }
    return SystemLoader().Load(fileName);
  }

  FARPROC Resolve(HMODULE module, const char* name) override {
    InProcessResolver resolver = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      InProcessLibrary* library = Find(module);
      if (library == nullptr) return SystemLoader().Resolve(module, name);
      resolver = library->resolver;
    }
    // The resolver is copied out under the lock and called after it is released, so a resolver
    // that registers libraries does not block on mutex_; a removed library's stale handle gives
    // ERROR_INVALID_HANDLE.
    if (resolver == nullptr || name == nullptr) {
      SetLastError(resolver == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    FARPROC entry = resolver(name);
    if (entry == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return entry;
  }

  BOOL Release(HMODULE module) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Find(module) != nullptr) {
        // Nothing is unloaded: the release is only counted for InProcessLibraryReleaseCount and
        // succeeds, also for a removed entry's handle.
        ++releases_;
        return 1;
      }
    }
    return SystemLoader().Release(module);
  }

  DWORD ModuleFileName(HMODULE module, char* buffer, DWORD size) override {
    std::string path;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      InProcessLibrary* library = Find(module);
      if (library == nullptr) return SystemLoader().ModuleFileName(module, buffer, size);
      path = "/in-process/" + library->fileName;
    }
    return CopyModuleFileName(path.data(), path.size(), buffer, size);
  }

  // A name already present gets the new resolver in place and keeps its handle; a null resolver
  // then removes it but keeps the entry. A null resolver for an unknown name adds nothing.
  void Register(const char* fileName, InProcessResolver resolver) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (InProcessLibrary& library : registry_) {
      if (library.fileName == fileName) {
        library.resolver = resolver;
        return;
      }
    }
    if (resolver != nullptr) registry_.push_back({fileName, resolver});
  }

  int Releases() const { return releases_.load(); }

 private:
  // Linear search by entry address; the caller holds mutex_.
  InProcessLibrary* Find(HMODULE module) {
    for (InProcessLibrary& library : registry_) {
      if (reinterpret_cast<HMODULE>(&library) == module) return &library;
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::deque<InProcessLibrary> registry_;
  std::atomic<int> releases_{0};
};

InProcessLoader& TheInProcessLoader() {
  static InProcessLoader loader;
  return loader;
}

}  // namespace

void RegisterInProcessLibrary(const char* fileName, InProcessResolver resolver) {
  // A null name is ignored: nothing is registered and the loader is not installed.
  if (fileName == nullptr) return;
  TheInProcessLoader().Register(fileName, resolver);
  // The testing loader is installed on every registration, removals included.
  SetLoader(&TheInProcessLoader());
}

int InProcessLibraryReleaseCount() {
  return TheInProcessLoader().Releases();
}
