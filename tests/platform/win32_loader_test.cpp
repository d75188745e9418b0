// The system loader on Windows: the safe search of a bare name (the
// application's directory, never the current one), names with a path and
// the DLLs they import, the fallback where the system lacks the safe-search
// flags, the reason of a failed load, handles that were released, the
// module path cut to size.
#include "platform/win32_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/loader.h"
#include "platform/winapi.h"
#include "text/cp1252.h"

namespace fs = std::filesystem;

namespace {

using IdFn = int (*)();

int FixtureId(HMODULE module) {
  FARPROC entry = GetProcAddress(module, "trovik_fixture_id");
  return entry != nullptr ? reinterpret_cast<IdFn>(entry)() : -1;
}

class Win32LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedCwd_ = fs::current_path();
    root_ = fs::temp_directory_path() / ("trovik-loader-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    fs::current_path(savedCwd_);
    // Wine may keep a library whose imports were not found open for a
    // while; a folder left in the temporary directory is no failure.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path savedCwd_;
  fs::path root_;
};

TEST_F(Win32LoaderTest, ABareNameIsNeverTakenFromTheCurrentDirectory) {
  fs::copy_file(TROVIK_FIXTURE_1, root_ / "trovik_planted.dll");
  fs::current_path(root_);

  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("trovik_planted.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  // The same file by its path loads: it was the search, not the file.
  HMODULE module = LoadLibraryA((root_ / "trovik_planted.dll").string().c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FixtureId(module), 1);
  EXPECT_NE(FreeLibrary(module), 0);
}

TEST_F(Win32LoaderTest, ABareNameIsFoundBesideTheExecutable) {
  // Started from elsewhere: the application's directory is still searched.
  fs::current_path(root_);
  HMODULE module = LoadLibraryA("trovik_loader_fixture_exedir.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FixtureId(module), 3);

  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  char exe[MAX_PATH];
  const DWORD exeLength = GetModuleFileNameA(nullptr, exe, sizeof exe);
  ASSERT_GT(length, 0u);
  ASSERT_GT(exeLength, 0u);
  EXPECT_EQ(fs::path(std::string(path, length)).parent_path(),
            fs::path(std::string(exe, exeLength)).parent_path());
  EXPECT_NE(FreeLibrary(module), 0);
}

// A vendor's library comes with DLLs of its own. Loaded by its path, the
// DLLs it imports are found beside it; one in the current directory or on
// PATH is not (the safe search covers neither).
TEST_F(Win32LoaderTest, TheDllsALibraryImportsAreFoundBesideItOnly) {
  const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  struct Case {
    const char* where;
    bool found;
  } cases[] = {{"cwd", false}, {"path", false}, {"beside", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const fs::path dir = root_ / c.where;
    fs::create_directories(dir / "lib");
    fs::create_directories(dir / "cwd");
    fs::create_directories(dir / "path");
    fs::copy_file(TROVIK_DEPENDENT, dir / "lib" / "trovik_dependent.dll");
    const fs::path placed = std::string(c.where) == "beside" ? dir / "lib" : dir / c.where;
    fs::copy_file(TROVIK_DEPENDENCY, placed / "trovik_dependency.dll");
    fs::current_path(dir / "cwd");
    _putenv_s("PATH", ((dir / "path").string() + ";" + savedPath).c_str());

    SetLastError(0);
    HMODULE module = LoadLibraryA((dir / "lib" / "trovik_dependent.dll").string().c_str());
    const DWORD error = GetLastError();
    const LoadFailure failure = LastLoadFailure();
    _putenv_s("PATH", savedPath.c_str());
    if (c.found) {
      ASSERT_NE(module, nullptr) << error << " " << failure.text;
      EXPECT_EQ(FixtureId(module), 42) << "the DLL's value comes from the one it imports";
      EXPECT_EQ(failure.code, 0u);
      EXPECT_NE(FreeLibrary(module), 0);
    } else {
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
      EXPECT_EQ(failure.code, static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
      EXPECT_STRNE(failure.text, "") << "the system's description of the code";
      if (module != nullptr) FreeLibrary(module);
    }
  }
}

// The executable's folder, with a trailing '\'.
std::string ExecutableFolder() {
  char exe[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, exe, sizeof exe);
  EXPECT_GT(length, 0u);
  return fs::path(std::string(exe, length)).parent_path().string() + "\\";
}

std::string SystemFolder() {
  char sys[MAX_PATH];
  const UINT length = GetSystemDirectoryA(sys, sizeof sys);
  EXPECT_GT(length, 0u);
  return std::string(sys, length) + "\\";
}

// Whether the tests run under Wine, which cannot show some of Windows'
// behaviour.
bool UnderWine() {
#pragma push_macro("GetProcAddress")
#undef GetProcAddress
  return ::GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#pragma pop_macro("GetProcAddress")
}

// A vendor's library that loads a DLL by bare name at run time (the
// system's own LoadLibraryA, not the panel's): once the panel's loader is
// in use, the process's default search no longer covers the current
// directory (the panel's shortcuts start it in a folder local users can
// write to), and still covers the application's directory. Wine (8.0)
// takes an empty SetDllDirectoryW(L"") for none and keeps the current
// directory: there the first case cannot be shown.
TEST_F(Win32LoaderTest, ALibrarysOwnRunTimeLoadsNeverSearchTheCurrentDirectory) {
  HMODULE vendor = LoadLibraryA(TROVIK_RUNTIME_LOADER);
  ASSERT_NE(vendor, nullptr) << GetLastError();
  using LoadFn = int (*)(const char*);
  const auto loadByName =
      reinterpret_cast<LoadFn>(GetProcAddress(vendor, "trovik_fixture_load_by_name"));
  ASSERT_NE(loadByName, nullptr);
  const std::string name = "trovik_runtime_dep_" + std::to_string(GetCurrentProcessId()) + ".dll";
  struct Case {
    const char* where;
    fs::path folder;
    bool loaded;
  } cases[] = {
      {"the current directory", root_, false},
      {"the application's directory", fs::path(ExecutableFolder()), true},
  };
  fs::current_path(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    if (!c.loaded && UnderWine()) {
      std::printf("not shown under Wine: a DLL in %s\n", c.where);
      continue;
    }
    const fs::path placed = c.folder / name;
    fs::copy_file(TROVIK_FIXTURE_2, placed, fs::copy_options::overwrite_existing);
    EXPECT_EQ(loadByName(name.c_str()), c.loaded ? 1 : 0);
    std::error_code ignored;
    fs::remove(placed, ignored);
  }
  EXPECT_NE(FreeLibrary(vendor), 0);
}

// The fallback of a system without the safe-search flags, on the real
// system's loader behind an adapter that refuses the flags as Windows 7
// does: a copy of the library beside the executable that needs a DLL that
// is missing, another copy in the system folder. The first copy's reason
// is the result; the other is never loaded.
HMODULE RefusingSearchFlags(const wchar_t* fileName, DWORD flags) {
  constexpr DWORD kSearchFlags = 0xFF00;  // the LOAD_LIBRARY_SEARCH_* bits
  if ((flags & kSearchFlags) != 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return ::LoadLibraryExW(fileName, nullptr, flags);
}

bool FileIsThere(const wchar_t* path) {
  return fs::is_regular_file(fs::path(path));
}

TEST_F(Win32LoaderTest, TheFallbackStopsAtAPresentLibraryThatDoesNotLoad) {
  const std::string name = "trovik_fallback_" + std::to_string(GetCurrentProcessId()) + ".dll";
  const std::string besideExe = ExecutableFolder() + name;
  const std::string inSystem = SystemFolder() + name;
  fs::copy_file(TROVIK_DEPENDENT, besideExe);  // its trovik_dependency.dll is nowhere
  fs::copy_file(TROVIK_FIXTURE_2, inSystem);
  SetLastError(0);
  const std::wstring wideName(name.begin(), name.end());  // plain ASCII
  HMODULE module = LoadThroughSearch(wideName.c_str(), false, RefusingSearchFlags, FileIsThere);
  const DWORD error = ::GetLastError();
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << "the missing import's code";
  EXPECT_EQ(GetModuleHandleA(inSystem.c_str()), nullptr) << "the system folder's copy was loaded";
  if (module != nullptr) ::FreeLibrary(module);
  // Wine may keep the broken copy open for a while: left for the build's
  // clean.
  std::error_code ignored;
  fs::remove(besideExe, ignored);
  // Where nothing of the name is beside the executable, the system
  // folder's copy is the library.
  const std::string onlyInSystem =
      "trovik_fallback_sys_" + std::to_string(GetCurrentProcessId()) + ".dll";
  fs::copy_file(TROVIK_FIXTURE_2, SystemFolder() + onlyInSystem);
  const std::wstring wideOnlyInSystem(onlyInSystem.begin(), onlyInSystem.end());
  module = LoadThroughSearch(wideOnlyInSystem.c_str(), false, RefusingSearchFlags, FileIsThere);
  ASSERT_NE(module, nullptr) << ::GetLastError();
  using IdFn2 = int (*)();
#pragma push_macro("GetProcAddress")
#undef GetProcAddress
  const auto id = reinterpret_cast<IdFn2>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, "trovik_fixture_id")));
#pragma pop_macro("GetProcAddress")
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id(), 2);
#pragma push_macro("FreeLibrary")
#undef FreeLibrary
  ::FreeLibrary(module);  // the system's own, not the seam's
#pragma pop_macro("FreeLibrary")
  fs::remove(inSystem, ignored);
  fs::remove(SystemFolder() + onlyInSystem, ignored);
}

// The fallback, against a model of the system: a system without the
// safe-search flags refuses them with ERROR_INVALID_PARAMETER; the loader
// then tries full paths only, beside the executable and then in the system
// folder, stops at the first of them that has the file, and never hands
// the system a bare name it would search for in the current directory.
struct ModelSystem {
  bool knowsSearchFlags = true;
  std::map<std::wstring, DWORD> files;  // full path: 0 loads, else its error
  std::vector<std::pair<std::wstring, DWORD>> attempts;
};
ModelSystem* model = nullptr;

bool ModelFileExists(const wchar_t* path) {
  return model->files.count(path) != 0;
}

HMODULE ModelLoad(const wchar_t* fileName, DWORD flags) {
  model->attempts.emplace_back(fileName, flags);
  constexpr DWORD kSearchFlags = 0xFF00;  // the LOAD_LIBRARY_SEARCH_* bits
  if ((flags & kSearchFlags) != 0 && !model->knowsSearchFlags) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> candidates{fileName};
  if (std::wstring(fileName).find(L'\\') == std::wstring::npos) {
    candidates = {};
    for (const auto& [path, error] : model->files) {
      if (path.size() > std::wcslen(fileName) &&
          path.compare(path.size() - std::wcslen(fileName), std::wstring::npos, fileName) == 0) {
        candidates.push_back(path);
      }
    }
  }
  for (const std::wstring& path : candidates) {
    auto it = model->files.find(path);
    if (it == model->files.end()) continue;
    if (it->second != 0) {
      ::SetLastError(it->second);
      return nullptr;
    }
    return GetModuleHandleA(nullptr);  // any module handle stands for "loaded"
  }
  ::SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

TEST(Win32LoaderSearch, FallsBackToFullPathsWhereTheSafeSearchIsRefused) {
  wchar_t exe[MAX_PATH];
  const DWORD exeLength = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  ASSERT_GT(exeLength, 0u);
  const std::wstring exeDir =
      fs::path(std::wstring(exe, exeLength)).parent_path().wstring() + L"\\";
  wchar_t sys[MAX_PATH];
  const UINT sysLength = GetSystemDirectoryW(sys, MAX_PATH);
  ASSERT_GT(sysLength, 0u);
  const std::wstring sysDir = std::wstring(sys, sysLength) + L"\\";
  const std::wstring name = L"VarnelDLL.dll";
  const std::wstring besideExe = exeDir + name;
  const std::wstring inSystem = sysDir + name;
  const std::wstring given = L"C:\\cell\\VarnelDLL.dll";
  constexpr DWORD kDefault = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  constexpr DWORD kWithItsDir = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  constexpr DWORD kAltered = LOAD_WITH_ALTERED_SEARCH_PATH;

  struct Case {
    const char* what;
    std::wstring name;
    bool hasPath;
    bool knowsSearchFlags;
    std::map<std::wstring, DWORD> files;
    std::vector<std::pair<std::wstring, DWORD>> attempts;
    DWORD error;  // 0: loaded
  } cases[] = {
      {"safe search, found", name, false, true, {{besideExe, 0}}, {{name, kDefault}}, 0},
      {"safe search, missing: no fallback",
       name,
       false,
       true,
       {},
       {{name, kDefault}},
       ERROR_MOD_NOT_FOUND},
      {"safe search, bad file: no fallback",
       name,
       false,
       true,
       {{besideExe, ERROR_BAD_EXE_FORMAT}},
       {{name, kDefault}},
       ERROR_BAD_EXE_FORMAT},
      {"old system, beside the exe",
       name,
       false,
       false,
       {{besideExe, 0}, {inSystem, 0}},
       {{name, kDefault}, {besideExe, kAltered}},
       0},
      {"old system, in the system folder",
       name,
       false,
       false,
       {{inSystem, 0}},
       {{name, kDefault}, {inSystem, kAltered}},
       0},
      {"old system, nowhere", name, false, false, {}, {{name, kDefault}}, ERROR_MOD_NOT_FOUND},
      {"old system, a copy beside the exe that misses a DLL it imports ends the search",
       name,
       false,
       false,
       {{besideExe, ERROR_MOD_NOT_FOUND}, {inSystem, 0}},
       {{name, kDefault}, {besideExe, kAltered}},
       ERROR_MOD_NOT_FOUND},
      {"old system, a copy beside the exe that may not be read ends the search",
       name,
       false,
       false,
       {{besideExe, ERROR_ACCESS_DENIED}, {inSystem, 0}},
       {{name, kDefault}, {besideExe, kAltered}},
       ERROR_ACCESS_DENIED},
      {"old system, a bad file beside the exe ends the search",
       name,
       false,
       false,
       {{besideExe, ERROR_BAD_EXE_FORMAT}, {inSystem, 0}},
       {{name, kDefault}, {besideExe, kAltered}},
       ERROR_BAD_EXE_FORMAT},
      {"a path, its own folder searched for its DLLs",
       given,
       true,
       true,
       {{given, 0}},
       {{given, kWithItsDir}},
       0},
      {"a path on an old system",
       given,
       true,
       false,
       {{given, 0}},
       {{given, kWithItsDir}, {given, kAltered}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelSystem system;
    system.knowsSearchFlags = c.knowsSearchFlags;
    system.files = c.files;
    model = &system;
    HMODULE module = LoadThroughSearch(c.name.c_str(), c.hasPath, ModelLoad, ModelFileExists);
    const DWORD error = ::GetLastError();
    model = nullptr;
    EXPECT_EQ(module != nullptr, c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(system.attempts, c.attempts);
  }
}

TEST_F(Win32LoaderTest, ARelativePathIsTakenAgainstTheCurrentDirectory) {
  fs::create_directories(root_ / "sub");
  fs::copy_file(TROVIK_FIXTURE_2, root_ / "sub" / "two.dll");
  fs::current_path(root_);
  HMODULE module = LoadLibraryA("sub\\two.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FixtureId(module), 2);
  EXPECT_NE(FreeLibrary(module), 0);

  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("sub\\none.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // The system's own code for a missing file, and its text.
  const LoadFailure failure = LastLoadFailure();
  EXPECT_TRUE(failure.code == ERROR_MOD_NOT_FOUND || failure.code == ERROR_FILE_NOT_FOUND)
      << failure.code;
  EXPECT_STRNE(failure.text, "");

  // A file that is not a library: the system's code for it.
  {
    std::FILE* f = std::fopen((root_ / "sub" / "text.dll").string().c_str(), "w");
    std::fputs("not a library", f);
    std::fclose(f);
  }
  EXPECT_EQ(LoadLibraryA("sub\\text.dll"), nullptr);
  EXPECT_EQ(LastLoadFailure().code, static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_STRNE(LastLoadFailure().text, "");
}

// A library in a folder whose name is in two scripts: its path reads as
// the folder's name whatever the ANSI code page (the A function would give
// the code page's bytes, or '?' for what it lacks). The characters
// Windows-1252 lacks are "&#N;" in the bytes, and are never cut in half.
// The reason of a failed load is the system's English text, whatever the
// user's language, and its code is kept.
TEST_F(Win32LoaderTest, ThePathAndTheReasonReadTheSameUnderAnyCodePage) {
  if (const char* expected = std::getenv("TROVIK_EXPECT_CODE_PAGE"); expected != nullptr) {
    ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(expected)))
        << "the locale did not give the code page; scripts/install-deps.sh generates it";
  }
  const std::wstring folderName = L"C\u00E9lula-\u042F\u0447\u0435\u0439\u043A\u0430";
  const fs::path folder = root_ / folderName;
  fs::create_directories(folder);
  fs::copy_file(TROVIK_FIXTURE_1, folder / "trovik_named.dll");
  // Found by its bare name in a folder added to the search, as the panel
  // finds the library in its own folder, whatever that folder is called.
  DLL_DIRECTORY_COOKIE added = AddDllDirectory(folder.wstring().c_str());
  ASSERT_NE(added, nullptr) << ::GetLastError();
  HMODULE module = LoadLibraryA("trovik_named.dll");
  RemoveDllDirectory(added);
  ASSERT_NE(module, nullptr) << GetLastError() << " " << LastLoadFailure().text;

  wchar_t wide[MAX_PATH];
  const DWORD units = ::GetModuleFileNameW(module, wide, MAX_PATH);
  ASSERT_GT(units, 0u);
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  ASSERT_GT(length, 0u);
  const std::string bytes(path, length);
  EXPECT_NE(bytes.find("\\C\xE9lula-&#1071;&#1095;&#1077;&#1081;&#1082;&#1072;\\"),
            std::string::npos)
      << bytes;
  const std::u16string back = Cp1252MarkedToUtf16(bytes);
  EXPECT_EQ(std::wstring(back.begin(), back.end()), std::wstring(wide, units));

  // Cut to a buffer that ends inside the first reference: before it.
  const size_t reference = bytes.find("&#1071;");
  ASSERT_NE(reference, std::string::npos);
  std::vector<char> cut(reference + 4);
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(module, cut.data(), static_cast<DWORD>(cut.size())),
            static_cast<DWORD>(reference));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(cut.data()), bytes.substr(0, reference));
  EXPECT_NE(FreeLibrary(module), 0);

  // The reason, in English: plain ASCII where the user's language would
  // give Cyrillic; the code as the system gave it.
  EXPECT_EQ(LoadLibraryA((root_ / "none.dll").string().c_str()), nullptr);
  const LoadFailure failure = LastLoadFailure();
  EXPECT_TRUE(failure.code == ERROR_MOD_NOT_FOUND || failure.code == ERROR_FILE_NOT_FOUND)
      << failure.code;
  ASSERT_STRNE(failure.text, "");
  for (const char* c = failure.text; *c != '\0'; ++c) {
    EXPECT_LT(static_cast<unsigned char>(*c), 0x80u) << "not the English text: " << failure.text;
  }
}

TEST_F(Win32LoaderTest, AReleasedHandleIsRefusedAndNeverReachesTheSystem) {
  HMODULE module = LoadLibraryA(TROVIK_FIXTURE_1);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(FreeLibrary(module), 0);

  SetLastError(0);
  EXPECT_EQ(FreeLibrary(module), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcAddress(module, "trovik_fixture_id"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  char path[16];
  EXPECT_EQ(GetModuleFileNameA(module, path, sizeof path), 0u);
}

TEST_F(Win32LoaderTest, TheModulePathIsCutToTheBuffer) {
  HMODULE module = LoadLibraryA(TROVIK_FIXTURE_1);
  ASSERT_NE(module, nullptr);
  char full[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, full, sizeof full);
  ASSERT_GT(length, 8u);

  char cut[8];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(module, cut, sizeof cut), 7u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(cut), std::string(full, 7));
  EXPECT_NE(FreeLibrary(module), 0);
}

TEST_F(Win32LoaderTest, AnEmptyOrMissingNameIsAnInvalidParameter) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
