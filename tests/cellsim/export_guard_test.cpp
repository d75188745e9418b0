// No exception leaves the library's exports: an allocation that fails inside
// an entry call ends that call with a status of its own and a description,
// and the library goes on working. The failure is made here: this program
// replaces the global operator new, which the loaded library uses too, and
// makes the next allocation fail on request.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "cellsim/cellsim_api.h"
#include "robotlib/klv_api.h"

namespace {
std::atomic<int> failIn{-1};  // allocations until one fails; -1 never
}

void* operator new(size_t size) {
  if (failIn.load() >= 0 && failIn.fetch_sub(1) == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

template <typename Fn>
Fn* Resolve(void* handle, const char* name) {
  return reinterpret_cast<Fn*>(dlsym(handle, name));
}

TEST(ExportGuard, AFailedAllocationInsideACallIsAStatusWithADescription) {
  void* handle = dlopen(CELLSIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto load = Resolve<klvConfigFileLoad_fn>(handle, "klvConfigFileLoad");
  auto size = Resolve<klvErrMsgSizeOf_fn>(handle, "klvErrMsgSizeOf");
  auto text = Resolve<klvErrMsgGet_fn>(handle, "klvErrMsgGet");
  auto version = Resolve<klvVersionGet_fn>(handle, "klvVersionGet");
  ASSERT_TRUE(load && size && text && version);
  // A name too long for a short string: the call's first allocation.
  std::string name = "/nonexistent/" + std::string(100, 'n') + ".klc";
  StatusCode status = 0;
  bool escaped = false;
  failIn = 0;
  try {
    status = load(name.c_str());
  } catch (...) {
    escaped = true;
  }
  failIn = -1;
  ASSERT_FALSE(escaped) << "an exception crossed the exported boundary";
  EXPECT_EQ(status, 2070);
  int32_t n = 0;
  ASSERT_EQ(size(status, &n), 0);
  std::string description(static_cast<size_t>(n), '\0');
  ASSERT_EQ(text(status, description.data(), n, nullptr), 0);
  EXPECT_STREQ(description.c_str(),
               "klvConfigFileLoad could not complete the call: out of memory.");
  // The library is not left locked or broken.
  int32_t v = 0;
  EXPECT_EQ(version(&v), 0);
  EXPECT_EQ(load(name.c_str()), 2010);
  dlclose(handle);
}

}  // namespace
