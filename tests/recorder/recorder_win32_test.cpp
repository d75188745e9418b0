// The writer's file rules on Windows: the state folder under LOCALAPPDATA,
// a folder that is a reparse point (a symbolic link or a junction) refused,
// names taken by anything passed over, a folder that cannot be made turning
// the writer off with one line. Only the Windows build has these rules, so
// this file is not part of the Linux build (recorder_posix_test.cpp holds
// its own).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "recorder/trace_writer.h"
#include "tests/recorder/trace_test_util.h"

namespace {

class TraceWriterWin32Test : public ::testing::Test {
 protected:
  void TearDown() override { TraceWriterEnd(0, 0); }
  TempFolder folder;
};

bool IsPlainFile(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES &&
         (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool IsReparsePoint(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST(TraceWriterWin32Environment, TheStateFolderIsUnderLocalAppData) {
  struct Case {
    const char* dir;
    const char* local;
    const char* expected;
  };
  const Case cases[] = {
      {"D:\\traces", "C:\\Users\\op\\AppData\\Local", "D:\\traces"},
      {nullptr, "C:\\Users\\op\\AppData\\Local", "C:\\Users\\op\\AppData\\Local\\Trovik"},
      {nullptr, "C:\\Users\\op\\AppData\\Local\\", "C:\\Users\\op\\AppData\\Local\\Trovik"},
      {nullptr, "C:/Users/op/AppData/Local", "C:/Users/op/AppData/Local\\Trovik"},
      {nullptr, "\\\\host\\profiles\\op", "\\\\host\\profiles\\op\\Trovik"},
      {nullptr, "AppData\\Local", ""},
      {nullptr, "C:", ""},
      {nullptr, nullptr, ""},
  };
  SavedEnvironment saved({"TROVIK_TRACE_DIR", "LOCALAPPDATA"});
  for (const Case& c : cases) {
    SetEnvironment("TROVIK_TRACE_DIR", c.dir);
    SetEnvironment("LOCALAPPDATA", c.local);
    EXPECT_EQ(TraceDefaultFolder(), c.expected) << (c.local ? c.local : "(unset)");
  }
  // Without a folder: off, with one line naming what is missing.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(TraceWriterOpen(TraceDefaultFolder(), 1 << 20));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "trovik: trace recording off: no state folder (LOCALAPPDATA is not set)\n");
}

TEST_F(TraceWriterWin32Test, TheRunIsRecordedInTrovikUnderLocalAppData) {
  SavedEnvironment saved({"TROVIK_TRACE_DIR", "LOCALAPPDATA"});
  SetEnvironment("TROVIK_TRACE_DIR", nullptr);
  SetEnvironment("LOCALAPPDATA", folder.path.c_str());
  const std::string expected = folder.path + "\\Trovik";
  ASSERT_EQ(TraceDefaultFolder(), expected);
  ASSERT_TRUE(TraceWriterOpen(TraceDefaultFolder(), 1 << 20));
  const std::string file = TraceWriterCurrentFile();
  TraceWriterEnd(0, 0);
  EXPECT_EQ(file.rfind(expected + "\\trovik-", 0), 0u) << file;
  ASSERT_EQ(folder.Files("Trovik").size(), 1u);
  EXPECT_TRUE(IsPlainFile(file)) << file;
  CollectSink got;
  std::string errors;
  EXPECT_EQ(TraceReadFiles(folder.Files("Trovik"), got, errors), 0) << errors;
  ASSERT_EQ(got.events.size(), 2u);
  EXPECT_EQ(got.events[0].kind, kTraceStart);
  EXPECT_EQ(got.events[1].kind, kTraceEnd);
}

// Wine makes no reparse points, so under Wine the test's host makes the
// link (TROVIK_TEST_FOLDER_LINK, a link on the host's file system, which
// the Windows program sees as a reparse point); on Windows the test makes
// one itself where this user may (developer mode, administrators).
std::string FolderLink(const TempFolder& folder) {
  std::string given;
  if (const char* p = std::getenv("TROVIK_TEST_FOLDER_LINK")) given = p;
  if (!given.empty()) return given;
  const std::string target = folder.path + "\\real";
  const std::string link = folder.path + "\\link";
  CreateDirectoryA(target.c_str(), nullptr);
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged);
  return IsReparsePoint(link) ? link : std::string();
}

TEST_F(TraceWriterWin32Test, AFolderThatIsAReparsePointIsRefused) {
  const std::string link = FolderLink(folder);
  ASSERT_FALSE(link.empty()) << "no folder link to try: set TROVIK_TEST_FOLDER_LINK to one";
  ASSERT_TRUE(IsReparsePoint(link)) << link;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(TraceWriterOpen(link, 1 << 20));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(TraceWriterActive());
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("trace recording off: " + link + ": not a folder of its own"),
            std::string::npos)
      << said;
}

TEST_F(TraceWriterWin32Test, NamesTakenByAnythingArePassedOver) {
  // Folders and a read-only file already at the names the writer is about
  // to create.
  const time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  for (time_t t = now; t <= now + 3; ++t) {
    char name[128];
    std::snprintf(name, sizeof name, "%s\\trovik-%010lld-%07u-%06u.trace", folder.path.c_str(),
                  static_cast<long long>(t), static_cast<unsigned>(GetCurrentProcessId()), 0u);
    taken.push_back(name);
  }
  for (size_t i = 0; i + 1 < taken.size(); ++i) {
    ASSERT_TRUE(CreateDirectoryA(taken[i].c_str(), nullptr)) << taken[i];
  }
  std::ofstream(taken.back(), std::ios::binary) << "someone else's";
  ASSERT_TRUE(SetFileAttributesA(taken.back().c_str(), FILE_ATTRIBUTE_READONLY));

  ASSERT_TRUE(TraceWriterOpen(folder.path, 1 << 20));
  const std::string file = TraceWriterCurrentFile();
  TraceWriterEnd(0, 0);
  EXPECT_EQ(std::find(taken.begin(), taken.end(), file), taken.end()) << file;
  EXPECT_TRUE(IsPlainFile(file)) << file;
  for (size_t i = 0; i + 1 < taken.size(); ++i) {
    EXPECT_TRUE(folder.Files(taken[i].substr(folder.path.size() + 1)).empty()) << taken[i];
  }
  std::ifstream other(taken.back(), std::ios::binary);
  std::string kept;
  std::getline(other, kept);
  EXPECT_EQ(kept, "someone else's");
  other.close();
  SetFileAttributesA(taken.back().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(TraceWriterWin32Test, AFolderThatCannotBeMadeTurnsTheWriterOffWithOneLine) {
  const std::string plain = folder.path + "\\plain.txt";
  std::ofstream(plain, std::ios::binary) << "a file, not a folder";
  for (const std::string& where : {plain, plain + "\\traces"}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(TraceWriterOpen(where, 1 << 20)) << where;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(TraceWriterActive());
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.rfind("trovik: trace recording off: " + where + ": ", 0), 0u) << said;
  }
}

}  // namespace
