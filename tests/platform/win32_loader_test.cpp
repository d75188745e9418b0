// The system loader on Windows: the safe search of a bare name (the
// application's directory, never the current one), names with a path,
// handles that were released, the module path cut to size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/loader.h"
#include "platform/winapi.h"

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
    fs::remove_all(root_);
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
