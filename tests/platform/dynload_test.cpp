// The loader: where a bare name is searched, what a found but broken file
// does, the names reported back, that the file checked is the file loaded,
// the loader seam and the in-process libraries.
#include "platform/dynload.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/loader.h"
#include "platform/testing/library_seam.h"
#include "platform/winapi.h"

namespace fs = std::filesystem;

namespace {

using IdFn = int (*)();

int FixtureId(HMODULE module) {
  FARPROC entry = GetProcAddress(module, "trovik_fixture_id");
  return entry != nullptr ? reinterpret_cast<IdFn>(entry)() : -1;
}

std::string ModulePath(HMODULE module) {
  char buffer[4096];
  DWORD length = GetModuleFileNameA(module, buffer, sizeof buffer);
  return std::string(buffer, length);
}

// Each test gets scratch directories and its own LD_LIBRARY_PATH and current
// directory, restored afterwards.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* env = std::getenv("LD_LIBRARY_PATH");
    hadEnv_ = env != nullptr;
    if (hadEnv_) savedEnv_ = env;
    savedCwd_ = fs::current_path();
    char pattern[] = "/tmp/trovik_loader_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    if (hadEnv_) {
      setenv("LD_LIBRARY_PATH", savedEnv_.c_str(), 1);
    } else {
      unsetenv("LD_LIBRARY_PATH");
    }
    fs::current_path(savedCwd_);
    fs::remove_all(root_);
  }
  fs::path Dir(const std::string& name) {
    fs::path dir = root_ / name;
    fs::create_directories(dir);
    return dir;
  }
  static void Put(const char* fixture, const fs::path& target) {
    fs::copy_file(fixture, target, fs::copy_options::overwrite_existing);
  }

  fs::path root_;

 private:
  bool hadEnv_ = false;
  std::string savedEnv_;
  fs::path savedCwd_;
};

TEST_F(LoaderTest, ExecutableDirectoryComesFirst) {
  // The same name in an LD_LIBRARY_PATH directory loses to the copy next to
  // the executable.
  fs::path env = Dir("env");
  Put(TROVIK_FIXTURE_2, env / "trovik_loader_fixture_exedir.so");
  setenv("LD_LIBRARY_PATH", env.c_str(), 1);

  HMODULE module = LoadLibraryA("trovik_loader_fixture_exedir.so");
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(FixtureId(module), 3);
  EXPECT_EQ(ModulePath(module), ExecutableDirectory() + "/trovik_loader_fixture_exedir.so");
  EXPECT_EQ(FreeLibrary(module), 1);
}

TEST_F(LoaderTest, FoundInAnAbsoluteLibraryPathEntry) {
  fs::path first = Dir("first");
  fs::path second = Dir("second");
  Put(TROVIK_FIXTURE_1, second / "libsecond.so");
  setenv("LD_LIBRARY_PATH", (first.string() + ":" + second.string()).c_str(), 1);

  HMODULE module = LoadLibraryA("libsecond.so");
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(FixtureId(module), 1);
  EXPECT_EQ(ModulePath(module), (second / "libsecond.so").string());
  EXPECT_EQ(FreeLibrary(module), 1);
}

TEST_F(LoaderTest, CurrentDirectoryIsNeverSearched) {
  fs::path cwd = Dir("cwd");
  Put(TROVIK_FIXTURE_1, cwd / "libincwd.so");
  fs::path sub = Dir("cwd/sub");
  Put(TROVIK_FIXTURE_1, sub / "libinsub.so");
  fs::current_path(cwd);
  for (const char* path : {"", ":", ".", "::.:", "sub", "./sub:", ":sub:."}) {
    SCOPED_TRACE(std::string("LD_LIBRARY_PATH=") + path);
    setenv("LD_LIBRARY_PATH", path, 1);
    EXPECT_EQ(LoadLibraryA("libincwd.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA("libinsub.so"), nullptr);
    for (const std::string& dir : LibrarySearchDirectories()) {
      EXPECT_EQ(dir[0], '/') << dir;
      EXPECT_NE(fs::path(dir), cwd);
    }
  }
}

TEST_F(LoaderTest, FoundButUnloadableStopsTheSearch) {
  fs::path broken = Dir("broken");
  fs::path good = Dir("good");
  { std::ofstream(broken / "libshadow.so"); }  // empty: not a library
  Put(TROVIK_FIXTURE_1, good / "libshadow.so");
  setenv("LD_LIBRARY_PATH", (broken.string() + ":" + good.string()).c_str(), 1);

  EXPECT_EQ(LoadLibraryA("libshadow.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);

  // A directory of that name is not a file and is passed over.
  fs::remove(broken / "libshadow.so");
  fs::create_directory(broken / "libshadow.so");
  HMODULE module = LoadLibraryA("libshadow.so");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ModulePath(module), (good / "libshadow.so").string());
  EXPECT_EQ(FreeLibrary(module), 1);
}

// A failed load keeps the reason as the system gave it, naming the file by
// the path it was found at (not the descriptor it was loaded through); a
// load that succeeds clears it.
TEST_F(LoaderTest, AFailedLoadKeepsTheSystemsReason) {
  fs::path dir = Dir("reasons");
  { std::ofstream(dir / "libtext.so") << "not a library\n"; }
  Put(TROVIK_FIXTURE_1, dir / "libgood.so");
  ASSERT_EQ(mkfifo((dir / "libfifo.so").c_str(), 0600), 0);
  struct Case {
    std::string name;
    DWORD code;
    std::string textHas;
  } cases[] = {
      {"libnowhere.so", ERROR_MOD_NOT_FOUND, "no such file"},
      {(dir / "libmissing.so").string(), ERROR_MOD_NOT_FOUND, "no such file"},
      {(dir / "libtext.so").string(), ERROR_BAD_EXE_FORMAT, (dir / "libtext.so").string() + ":"},
      {(dir / "libfifo.so").string(), ERROR_BAD_EXE_FORMAT, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadLibraryA(c.name.c_str()), nullptr);
    const LoadFailure failure = LastLoadFailure();
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(GetLastError(), c.code);
    EXPECT_NE(std::string(failure.text).find(c.textHas), std::string::npos) << failure.text;
    EXPECT_EQ(std::string(failure.text).find("/proc/self/fd/"), std::string::npos) << failure.text;
  }
  HMODULE module = LoadLibraryA((dir / "libgood.so").c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LastLoadFailure().code, 0u);
  EXPECT_STREQ(LastLoadFailure().text, "");
  EXPECT_EQ(FreeLibrary(module), 1);
}

TEST_F(LoaderTest, NameWithSlashIsUsedAsItStands) {
  fs::path dir = Dir("here");
  Put(TROVIK_FIXTURE_2, dir / "libhere.so");
  HMODULE absolute = LoadLibraryA((dir / "libhere.so").c_str());
  ASSERT_NE(absolute, nullptr);
  EXPECT_EQ(FixtureId(absolute), 2);
  EXPECT_EQ(FreeLibrary(absolute), 1);

  // Relative to the current directory, but reported as an absolute path.
  fs::current_path(root_);
  HMODULE relative = LoadLibraryA("./here/libhere.so");
  ASSERT_NE(relative, nullptr);
  EXPECT_EQ(ModulePath(relative)[0], '/');
  EXPECT_EQ(fs::canonical(ModulePath(relative)), fs::canonical(dir / "libhere.so"));
  EXPECT_EQ(FreeLibrary(relative), 1);

  EXPECT_EQ(LoadLibraryA("./here/missing.so"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(LoaderTest, ModuleFileNameIsCutToTheBuffer) {
  HMODULE module = LoadLibraryA(TROVIK_FIXTURE_1);
  ASSERT_NE(module, nullptr);
  std::string full = ModulePath(module);
  ASSERT_EQ(full, TROVIK_FIXTURE_1);

  char buffer[12];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetModuleFileNameA(module, buffer, 8), 7u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(buffer), full.substr(0, 7));
  EXPECT_EQ(buffer[8], 'x');  // nothing written past the given size

  EXPECT_EQ(GetModuleFileNameA(module, buffer, 0), 0u);
  EXPECT_EQ(buffer[0], full[0]);
  EXPECT_EQ(GetModuleFileNameA(module, buffer, 1), 0u);
  EXPECT_EQ(buffer[0], '\0');

  std::vector<char> exact(full.size() + 1);
  EXPECT_EQ(GetModuleFileNameA(module, exact.data(), static_cast<DWORD>(exact.size())),
            full.size());
  EXPECT_EQ(std::string(exact.data()), full);
  EXPECT_EQ(FreeLibrary(module), 1);
}

TEST_F(LoaderTest, EntryPointsAndBadHandles) {
  HMODULE module = LoadLibraryA(TROVIK_FIXTURE_1);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FixtureId(module), 1);
  EXPECT_EQ(GetProcAddress(module, "no_such_entry"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(module, "TROVIK_FIXTURE_ID"), nullptr);  // case matters
  EXPECT_EQ(FreeLibrary(module), 1);

  // A released or made-up handle is refused, never passed to the loader.
  EXPECT_EQ(FreeLibrary(module), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int dummy = 0;
  HMODULE stray = reinterpret_cast<HMODULE>(&dummy);
  EXPECT_EQ(GetProcAddress(stray, "trovik_fixture_id"), nullptr);
  EXPECT_EQ(FreeLibrary(stray), 0);
  EXPECT_EQ(FreeLibrary(nullptr), 0);
  char buffer[16];
  EXPECT_EQ(GetModuleFileNameA(stray, buffer, sizeof buffer), 0u);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST_F(LoaderTest, OpenedTwiceNeedsTwoReleases) {
  HMODULE a = LoadLibraryA(TROVIK_FIXTURE_2);
  HMODULE b = LoadLibraryA(TROVIK_FIXTURE_2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(FreeLibrary(a), 1);
  EXPECT_EQ(FixtureId(b), 2);  // still loaded
  EXPECT_EQ(FreeLibrary(b), 1);
  EXPECT_EQ(FreeLibrary(b), 0);
}

TEST_F(LoaderTest, LastErrorBelongsToTheThread) {
  EXPECT_EQ(LoadLibraryA("/nonexistent/lib.so"), nullptr);
  ASSERT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  DWORD other = 0;
  std::thread([&] {
    other = GetLastError();
    FreeLibrary(nullptr);
  }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(LoaderTest, SearchOrderOfDirectories) {
  fs::path a = Dir("a");
  fs::path b = Dir("b");
  setenv("LD_LIBRARY_PATH", (a.string() + "/:relative:" + b.string() + ":" + a.string()).c_str(),
         1);
  std::vector<std::string> dirs = LibrarySearchDirectories();
  ASSERT_GE(dirs.size(), 6u);
  EXPECT_EQ(dirs[0], ExecutableDirectory());
  EXPECT_EQ(
      dirs[1],
      fs::weakly_canonical(fs::path(ExecutableDirectory()) / ".." / "lib" / "trovik").string());
  EXPECT_EQ(dirs[2], a.string());  // trailing '/' dropped, duplicate dropped
  EXPECT_EQ(dirs[3], b.string());
  auto at = [&](const std::string& dir) {
    return std::find(dirs.begin(), dirs.end(), dir) - dirs.begin();
  };
  EXPECT_LT(at("/lib"), static_cast<long>(dirs.size()));
  EXPECT_LT(at("/lib"), at("/usr/lib"));
  EXPECT_GT(at("/lib"), 3);
}

TEST_F(LoaderTest, LdConfFilesAndIncludes) {
  fs::path conf = Dir("etc");
  fs::create_directories(conf / "conf.d");
  std::ofstream(conf / "ld.so.conf") << "# comment\n/opt/one  # trailing\n\n"
                                        "include conf.d/*.conf\nrelative/dir\n"
                                        "/opt/two:/opt/three,/opt/one\n";
  std::ofstream(conf / "conf.d" / "b.conf") << "/opt/b\n";
  std::ofstream(conf / "conf.d" / "a.conf")
      << "/opt/a\ninclude " << (conf / "ld.so.conf").string() << "\n";  // a loop ends
  std::ofstream(conf / "conf.d" / "c.txt") << "/opt/not-included\n";
  std::vector<std::string> dirs;
  AppendLdConfDirectories((conf / "ld.so.conf").string(), dirs);
  // The loop back into ld.so.conf is followed once more and then ends;
  // what it finds again is dropped as a duplicate.
  EXPECT_EQ(dirs,
            (std::vector<std::string>{"/opt/one", "/opt/a", "/opt/b", "/opt/two", "/opt/three"}));
}

// A copy of a fixture cut to half its size: its load segments reach past
// its end.
void PutCutShort(const char* fixture, const fs::path& target) {
  fs::copy_file(fixture, target, fs::copy_options::overwrite_existing);
  fs::resize_file(target, fs::file_size(target) / 2);
}

TEST_F(LoaderTest, CutShortFileIsRefused) {
  fs::path dir = Dir("short");
  PutCutShort(TROVIK_FIXTURE_1, dir / "libshort.so");
  EXPECT_EQ(LoadLibraryA((dir / "libshort.so").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

// Loads the library at target over and over while another thread keeps
// putting good and cut in its place; says whether some loads succeeded and
// some were refused, and exits.
void LoadWhileSwapping(const fs::path& good, const fs::path& cut, const fs::path& target) {
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path staging = target.parent_path() / "staging.so";
    for (bool useGood = true; !stop; useGood = !useGood) {
      if (link((useGood ? good : cut).c_str(), staging.c_str()) == 0) {
        rename(staging.c_str(), target.c_str());
      }
    }
  });
  int loaded = 0;
  int refused = 0;
  // At least 4000 loads, and on until both files have been met (a loaded
  // machine may not run the swapper for a while), within a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0;
       (i < 4000 || loaded == 0 || refused == 0) && std::chrono::steady_clock::now() < deadline;
       ++i) {
    if (i % 64 == 0) std::this_thread::yield();
    HMODULE module = LoadLibraryA(target.c_str());
    if (module == nullptr) {
      refused += GetLastError() == ERROR_BAD_EXE_FORMAT ? 1 : 0;
      continue;
    }
    loaded += FixtureId(module) == 1 ? 1 : 0;
    FreeLibrary(module);
  }
  stop = true;
  swapper.join();
  std::fprintf(stderr, "loaded %s, refused %s\n", loaded > 0 ? "some" : "none",
               refused > 0 ? "some" : "none");
  std::exit(0);
}

TEST_F(LoaderTest, TheCheckedFileIsTheLoadedFile) {
  // Another thread keeps replacing the file at the path: a good library,
  // then a cut-short copy, and so on. Each load must load the good one or
  // refuse the cut-short one. Were the file checked and then opened again to
  // load it, a cut-short copy swapped in between would reach the loader and
  // fault the process; the loads run in a child so that this shows as its
  // death.
  fs::path dir = Dir("race");
  const fs::path good = dir / "good.so";
  const fs::path cut = dir / "cut.so";
  const fs::path target = dir / "libraced.so";
  Put(TROVIK_FIXTURE_1, good);
  PutCutShort(TROVIK_FIXTURE_1, cut);
  EXPECT_EXIT(LoadWhileSwapping(good, cut, target), testing::ExitedWithCode(0),
              "^loaded some, refused some\n$");
}

TEST_F(LoaderTest, NonRegularFileInThePlaceIsRefusedWithoutBlocking) {
  fs::path dir = Dir("special");
  ASSERT_EQ(mkfifo((dir / "libfifo.so").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "libdevice.so");
  setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
  for (const char* name : {"libfifo.so", "libdevice.so"}) {
    SCOPED_TRACE(name);
    auto result = std::make_shared<std::promise<DWORD>>();
    std::future<DWORD> error = result->get_future();
    std::thread([name, result] {
      HMODULE module = LoadLibraryA(name);
      result->set_value(module == nullptr ? GetLastError() : 0);
    }).detach();
    if (error.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // A reader blocked on the FIFO: let it go before failing.
      int writer = open((dir / "libfifo.so").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
      FAIL() << "LoadLibraryA blocked";
    }
    EXPECT_EQ(error.get(), ERROR_BAD_EXE_FORMAT);
  }
}

TEST_F(LoaderTest, TheLoadedLibrarySeesItsOwnPath) {
  // Loaded through its descriptor, the library can still find its file: a
  // library that looks for files beside itself asks dladdr and resolves the
  // name it gets; GetModuleFileNameA names the file itself.
  HMODULE module = LoadLibraryA(TROVIK_FIXTURE_1);
  ASSERT_NE(module, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(GetProcAddress(module, "trovik_fixture_id")), &info), 0);
  char* seen = realpath(info.dli_fname, nullptr);
  char* expected = realpath(TROVIK_FIXTURE_1, nullptr);
  ASSERT_NE(seen, nullptr) << info.dli_fname;
  ASSERT_NE(expected, nullptr);
  EXPECT_STREQ(seen, expected);
  std::free(seen);
  std::free(expected);
  char name[4096] = {};
  EXPECT_GT(GetModuleFileNameA(module, name, sizeof name), 0u);
  EXPECT_STREQ(name, TROVIK_FIXTURE_1);
  EXPECT_EQ(FreeLibrary(module), 1);
}

int LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

TEST_F(LoaderTest, ADescriptorNameAnotherLibraryKeepsIsNotTakenForIt) {
  // The dynamic loader knows a loaded object by every name it was opened
  // under. Here the test holds fixture 1 itself, so it stays loaded after
  // FreeLibrary with the /proc/self/fd name it was loaded under, and fixture
  // 2, whose path is as long, is opened on the same descriptor number.
  ASSERT_EQ(std::string(TROVIK_FIXTURE_1).size(), std::string(TROVIK_FIXTURE_2).size());
  const int descriptor = LowestFreeDescriptor();
  HMODULE first = LoadLibraryA(TROVIK_FIXTURE_1);
  ASSERT_NE(first, nullptr);
  void* held = dlopen(TROVIK_FIXTURE_1, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(FreeLibrary(first), 1);
  ASSERT_EQ(LowestFreeDescriptor(), descriptor);

  HMODULE second = LoadLibraryA(TROVIK_FIXTURE_2);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, reinterpret_cast<HMODULE>(held));
  EXPECT_EQ(FixtureId(second), 2);
  EXPECT_EQ(ModulePath(second), TROVIK_FIXTURE_2);
  EXPECT_EQ(FreeLibrary(second), 1);
  dlclose(held);
}

// Records the calls that reach it and answers each with a fixed value.
class RecordingLoader : public Loader {
 public:
  HMODULE Load(const char* fileName) override {
    calls += std::string("load ") + fileName + ";";
    return reinterpret_cast<HMODULE>(&calls);
  }
  FARPROC Resolve(HMODULE, const char* name) override {
    calls += std::string("resolve ") + name + ";";
    return nullptr;
  }
  BOOL Release(HMODULE) override {
    calls += "release;";
    return 1;
  }
  DWORD ModuleFileName(HMODULE, char* buffer, DWORD size) override {
    calls += "name;";
    return CopyModuleFileName("/x", 2, buffer, size);
  }
  std::string calls;
};

TEST_F(LoaderTest, CallsGoThroughTheInstalledLoader) {
  RecordingLoader recording;
  Loader& before = CurrentLoader();
  SetLoader(&recording);
  HMODULE module = LoadLibraryA("anything.dll");
  EXPECT_EQ(GetProcAddress(module, "klvVersionGet"), nullptr);
  EXPECT_EQ(ModulePath(module), "/x");
  EXPECT_EQ(FreeLibrary(module), 1);
  SetLoader(nullptr);
  EXPECT_EQ(recording.calls, "load anything.dll;resolve klvVersionGet;name;release;");
  EXPECT_EQ(&CurrentLoader(), &SystemLoader());
  // The system loader again: the name is looked for and not found.
  EXPECT_EQ(LoadLibraryA("anything.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLoader(&before == &SystemLoader() ? nullptr : &before);
}

FARPROC FakeResolver(const char* name) {
  static int marker;
  (void)marker;
  return std::strcmp(name, "klvVersionGet") == 0 ? reinterpret_cast<FARPROC>(&FakeResolver)
                                                 : nullptr;
}

TEST_F(LoaderTest, InProcessLibrariesComeFirstAndCountReleases) {
  // Even a name that exists on disk is served by the registry.
  RegisterInProcessLibrary("trovik_loader_fixture_exedir.so", FakeResolver);
  HMODULE module = LoadLibraryA("trovik_loader_fixture_exedir.so");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "klvVersionGet"), reinterpret_cast<FARPROC>(&FakeResolver));
  EXPECT_EQ(GetProcAddress(module, "trovik_fixture_id"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(ModulePath(module), "/in-process/trovik_loader_fixture_exedir.so");
  int before = InProcessLibraryReleaseCount();
  EXPECT_EQ(FreeLibrary(module), 1);
  EXPECT_EQ(InProcessLibraryReleaseCount(), before + 1);

  // The match is by exact name; removing the entry restores the file search.
  EXPECT_NE(LoadLibraryA("TROVIK_LOADER_FIXTURE_EXEDIR.SO"), module);
  RegisterInProcessLibrary("trovik_loader_fixture_exedir.so", nullptr);
  HMODULE real = LoadLibraryA("trovik_loader_fixture_exedir.so");
  ASSERT_NE(real, nullptr);
  EXPECT_NE(real, module);
  EXPECT_EQ(FixtureId(real), 3);
  EXPECT_EQ(FreeLibrary(real), 1);
  EXPECT_EQ(GetProcAddress(module, "klvVersionGet"), nullptr);  // stale in-process handle
}

}  // namespace
