// Hostile robot libraries through the real binding, the real reports and the
// real configuration sequence, headless: files named like the library that
// are no library at all, and a library whose sizes and texts lie.
//
// This executable lives in a directory of its own, so a bare-name load finds
// only what a test puts on LD_LIBRARY_PATH.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <stdlib.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "platform/testing/test_desktop.h"
#include "robotlib/robot_api.h"
#include "tests/reliability/hostile_control.h"
#include "tests/support/loaded_module.h"
#include "tests/support/main_form_access.h"

namespace fs = std::filesystem;
using A = MainFormAccess;

namespace {

const char kInitFailed[] =
    "Error initializing DLL.\nKelvo Error Code: KLV_1004\nError Description: unavailable";

std::string RegexEscape(const std::string& text) {
  std::string out;
  // A newline is printed as '|', which is matched as that character (an
  // unescaped '|' would make the rest of the pattern an alternative).
  for (char c : text) {
    if (c == '\n') {
      out += "\\|";
      continue;
    }
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

// What the operator saw, printed at exit for the parent to match: every box
// on one line with its newlines shown as '|'.
TestDesktop* exitDesktop = nullptr;
void DescribeBoxesAtExit() {
  for (const BoxRecord& box : exitDesktop->boxes) {
    std::string text = box.text;
    for (char& c : text) {
      if (c == '\n') c = '|';
    }
    std::fprintf(stderr, "box [%s] [%s] %#x\n", box.caption.c_str(), text.c_str(), box.style);
  }
  std::fprintf(stderr, "%zu boxes\n", exitDesktop->boxes.size());
}

// The expected stderr of a start that shows exactly one box with this text.
std::string OneBox(const std::string& text) {
  return "^box \\[Kelvo Error\\] \\[" + RegexEscape(text) + "\\] 0x2010\n1 boxes\n$";
}

// Puts a directory on the search of a bare library name, where the test's
// own directory (searched first) holds no library: LD_LIBRARY_PATH on
// Linux, an added DLL directory on Windows. Child processes of death tests
// start from the test's beginning, so they search the same way.
class LibraryDirectory {
 public:
  explicit LibraryDirectory(const fs::path& dir) {
#if defined(_WIN32)
    cookie_ = AddDllDirectory(fs::absolute(dir).wstring().c_str());
#else
    setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
#endif
  }
  ~LibraryDirectory() {
#if defined(_WIN32)
    if (cookie_ != nullptr) RemoveDllDirectory(cookie_);
#else
    unsetenv("LD_LIBRARY_PATH");
#endif
  }
  LibraryDirectory(const LibraryDirectory&) = delete;
  LibraryDirectory& operator=(const LibraryDirectory&) = delete;

 private:
#if defined(_WIN32)
  DLL_DIRECTORY_COOKIE cookie_ = nullptr;
#endif
};

// A scratch directory for a file under the library's name.
class ScratchDir {
 public:
  ScratchDir() : path_(MakeTempDirectory("trovik-hostile-")) {}
  ~ScratchDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path Library() const { return path_ / kRobotLibraryFileName; }

 private:
  fs::path path_;
};

std::vector<char> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct NotALibrary {
  const char* name;
  std::function<void(const fs::path&)> make;  // creates the file at the path
};

std::vector<NotALibrary> NotALibraries() {
  const fs::path real = HOSTILE_LIBRARY;
  return {
    {"Empty", [](const fs::path& p) { WriteBytes(p, {}); }},
        {"RandomBytes",
         [](const fs::path& p) {
           std::mt19937 random(20240611);
           std::vector<char> bytes(8192);
           for (char& b : bytes) b = static_cast<char>(random());
           WriteBytes(p, bytes);
         }},
        {"ShellScript",
         [](const fs::path& p) {
           const std::string text = "#!/bin/sh\necho not a library\n";
           WriteBytes(p, std::vector<char>(text.begin(), text.end()));
         }},
        {"Directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"DirectoryHoldingALibrary",
         [real](const fs::path& p) {
           fs::create_directory(p);
           fs::copy_file(real, p / kRobotLibraryFileName);
         }},
#if !defined(_WIN32)
        // Linux: symbolic links, and ELF files the loader must refuse.
        {"DanglingSymlink",
         [](const fs::path& p) { fs::create_symlink("/nonexistent/lib.so", p); }},
        {"TruncatedElf",
         [real](const fs::path& p) {
           std::vector<char> bytes = ReadBytes(real);
           bytes.resize(64);  // the ELF header and nothing it points to
           WriteBytes(p, bytes);
         }},
        {"ElfCutShort",
         [real](const fs::path& p) {
           std::vector<char> bytes = ReadBytes(real);
           bytes.resize(2048);  // program headers that point past the end
           WriteBytes(p, bytes);
         }},
        {"ElfForAnotherMachine",
         [real](const fs::path& p) {
           std::vector<char> bytes = ReadBytes(real);
           bytes[18] = 0x28;  // e_machine: ARM
           bytes[19] = 0x00;
           WriteBytes(p, bytes);
         }},
        {"Elf32Bit",
         [real](const fs::path& p) {
           std::vector<char> bytes = ReadBytes(real);
           bytes[4] = 1;  // EI_CLASS: ELFCLASS32
           WriteBytes(p, bytes);
         }},
        {"ElfExecutableNotLibrary", [](const fs::path& p) { fs::copy_file("/proc/self/exe", p); }},
#else
        // Windows: PE files the loader must refuse.
        {"TruncatedPe",
         [real](const fs::path& p) {
           std::vector<char> bytes = ReadBytes(real);
           bytes.resize(512);  // the headers and none of the sections they name
           WriteBytes(p, bytes);
         }},
        {"PeForAnotherMachine", [real](const fs::path& p) {
           std::vector<char> bytes = ReadBytes(real);
           uint32_t peOffset = 0;
           std::memcpy(&peOffset, bytes.data() + 0x3C, sizeof peOffset);
           bytes[peOffset + 4] = static_cast<char>(0xC4);  // Machine: ARM (0x01C4)
           bytes[peOffset + 5] = 0x01;
           WriteBytes(p, bytes);
         }},
#endif
  };
}

class NotALibraryTest : public testing::TestWithParam<NotALibrary> {};

// Starts the panel in a child with dir on the library path: it must show one
// "Error initializing DLL." report with 1004 and end with exit code 1.
void ExpectStartFailsWith1004(const ScratchDir& dir) {
  LibraryDirectory search(dir.path());
  EXPECT_EXIT(
      {
        TestDesktop desktop;
        exitDesktop = &desktop;
        std::atexit(DescribeBoxesAtExit);
        std::exit(TrovikMain() + 100);
      },
      testing::ExitedWithCode(1), OneBox(kInitFailed));
}

// Whatever sits under the library's name, the start fails the same way: one
// report with status 1004 and no description, then exit code 1.
TEST_P(NotALibraryTest, StartReports1004AndExits1) {
  ScratchDir dir;
  GetParam().make(dir.Library());
  ExpectStartFailsWith1004(dir);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotALibraryTest, testing::ValuesIn(NotALibraries()),
                         [](const testing::TestParamInfo<NotALibrary>& info) {
                           return info.param.name;
                         });

#if !defined(_WIN32)
// Linux: a file mode without read permission.
TEST(NotALibrary, UnreadableFileReports1004AndExits1) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "running as root: a file without read permission is still readable";
  }
  ScratchDir dir;
  fs::copy_file(HOSTILE_LIBRARY, dir.Library());
  fs::permissions(dir.Library(), fs::perms::none);
  ExpectStartFailsWith1004(dir);
}
#endif

// A version query failing with a status at either end of the range: the
// status is printed in full, signed, and the start ends with code 1.
TEST(HostileStart, VersionStatusAtTheEndsOfTheRangeIsPrintedInFull) {
  LibraryDirectory search(fs::path(HOSTILE_LIBRARY).parent_path());
  for (StatusCode status : {INT_MIN, INT_MAX, -1}) {
    SCOPED_TRACE(status);
    EXPECT_EXIT(
        {
          // The panel's own load of the library finds this same instance.
          HMODULE handle = LoadLibraryA(HOSTILE_LIBRARY);
          auto* control =
              reinterpret_cast<HostileControl*>(GetProcAddress(handle, "hostileControl"));
          control->versionStatus = status;
          TestDesktop desktop;
          exitDesktop = &desktop;
          std::atexit(DescribeBoxesAtExit);
          std::exit(TrovikMain() + 100);
        },
        testing::ExitedWithCode(1),
        OneBox("Error initializing DLL.\nKelvo Error Code: KLV_" + std::to_string(status) +
               "\nError Description: unavailable"));
  }
}

// --- A loaded library whose sizes and texts lie ------------------------------

class LyingLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    RobotApi = {};
    search = std::make_unique<LibraryDirectory>(fs::path(HOSTILE_LIBRARY).parent_path());
    form = std::make_unique<TMainForm>(nullptr);
    ASSERT_EQ(A::LastStatus(*form), 0) << "the hostile library did not bind";
    ASSERT_NE(RobotApi.Module, nullptr);
    control = reinterpret_cast<HostileControl*>(GetProcAddress(RobotApi.Module, "hostileControl"));
    ASSERT_NE(control, nullptr);
    Reset();
  }
  void TearDown() override {
    if (form) form->DoDestroy();
    search.reset();
    RobotApi = {};
  }

  // Honest answers: a described configuration failure, a plain robot name.
  void Reset() {
    std::memset(control, 0, sizeof *control);
    control->configStatus = 77;
    control->errSizeFromText = 1;
    control->errTerminate = 1;
    std::snprintf(control->errText, sizeof control->errText, "%s", "Configuration refused.");
    control->nameSizeFromText = 1;
    control->nameTerminate = 1;
    std::snprintf(control->name, sizeof control->name, "%s", "Braco");
    desktop.boxes.clear();
  }
  void SetErrText(const std::string& text) {
    std::snprintf(control->errText, sizeof control->errText, "%s", text.c_str());
  }
  void SetName(const std::string& text) {
    std::snprintf(control->name, sizeof control->name, "%s", text.c_str());
  }

  TestDesktop desktop;
  std::unique_ptr<LibraryDirectory> search;
  std::unique_ptr<TMainForm> form;
  HostileControl* control = nullptr;
};

std::string Report(const std::string& context, const std::string& code, const char* description) {
  return context + "\nKelvo Error Code: KLV_" + code + "\nError Description: " + description;
}

const std::string kLoadFailed = "Error loading configuration file.";

struct DescriptionCase {
  const char* label;
  std::function<void(HostileControl&)> lie;
  std::string box;
  int gets;  // description fetches the library saw
};

// The description limit of the reports is 64 KiB: a larger (or a zero or
// negative) size is not believed and the report goes without a description.
std::vector<DescriptionCase> DescriptionCases() {
  const std::string longText(10000, 'd');
  return {
      {"size 0", [](HostileControl& c) { c.errSizeFromText = 0; },
       Report(kLoadFailed, "77", "unavailable"), 0},
      {"size -1",
       [](HostileControl& c) {
         c.errSizeFromText = 0;
         c.errSize = -1;
       },
       Report(kLoadFailed, "77", "unavailable"), 0},
      {"size INT_MIN",
       [](HostileControl& c) {
         c.errSizeFromText = 0;
         c.errSize = INT_MIN;
       },
       Report(kLoadFailed, "77", "unavailable"), 0},
      {"size INT_MAX, too large to allocate",
       [](HostileControl& c) {
         c.errSizeFromText = 0;
         c.errSize = INT_MAX;
       },
       Report(kLoadFailed, "77", "unavailable"), 0},
      {"size one over the limit",
       [](HostileControl& c) {
         c.errSizeFromText = 0;
         c.errSize = 64 * 1024 + 1;
       },
       Report(kLoadFailed, "77", "unavailable"), 0},
      {"size at the limit, short text, whole buffer written",
       [](HostileControl& c) {
         c.errSizeFromText = 0;
         c.errSize = 64 * 1024;
       },
       Report(kLoadFailed, "77", "Configuration refused."), 1},
      {"size far larger than the text",
       [](HostileControl& c) {
         c.errSizeFromText = 0;
         c.errSize = 5000;
       },
       Report(kLoadFailed, "77", "Configuration refused."), 1},
      {"no terminator inside the buffer",
       [](HostileControl& c) {
         c.errSizeFromText = 0;
         c.errSize = 8;
         c.errTerminate = 0;
       },
       Report(kLoadFailed, "77", "Configu"), 1},
      {"size smaller than the text",
       [](HostileControl& c) {
         c.errSizeFromText = 0;
         c.errSize = 4;
       },
       Report(kLoadFailed, "77", "Con"), 1},
      // Run under a filled heap (see the test's environment in CMake), a
      // buffer the library never wrote would show the fill bytes.
      {"success without writing: an empty description",
       [](HostileControl& c) { c.errWriteNothing = 1; }, Report(kLoadFailed, "77", ""), 1},
      {"description longer than the box",
       [longText](HostileControl& c) {
         std::snprintf(c.errText, sizeof c.errText, "%s", longText.c_str());
       },
       Report(kLoadFailed, "77", longText.c_str()).substr(0, 255), 1},
      {"every fetch fails: the chain stops at its bound",
       [](HostileControl& c) { c.getStatus = 9; },
       Report("Error getting error description.", "9", "unavailable"), 3},
      {"every size query fails with the next status: the chain stops at its bound",
       [](HostileControl& c) { c.chainStep = 1; },
       Report("Error getting size of error description.", "80", "unavailable"), 0},
  };
}

TEST_F(LyingLibraryTest, DescriptionsThatLieGiveOneClearBoxWithinTheirBuffers) {
  for (const DescriptionCase& c : DescriptionCases()) {
    SCOPED_TRACE(c.label);
    Reset();
    c.lie(*control);

    form->bnLoadConfiguration->Click();

    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0].text, c.box);
    EXPECT_EQ(desktop.boxes[0].caption, "Kelvo Error");
    EXPECT_EQ(A::LastStatus(*form), 77);
    EXPECT_EQ(control->getCalls, c.gets);
    EXPECT_LE(control->largestBuffer, 64 * 1024);
    EXPECT_LE(control->sizeOfCalls, 3);
  }
}

// Statuses at the ends of the range, including a chain of failing lookups
// that wraps from the largest status to the smallest.
TEST_F(LyingLibraryTest, StatusesAtTheEndsOfTheRangePrintInFull) {
  struct Row {
    StatusCode status;
    int32_t chainStep;
    std::string box;
  } rows[] = {
      {INT_MIN, 0, Report(kLoadFailed, "-2147483648", "Configuration refused.")},
      {INT_MAX, 0, Report(kLoadFailed, "2147483647", "Configuration refused.")},
      {INT_MAX, 1,
       Report("Error getting size of error description.", "-2147483646", "unavailable")},
      {INT_MIN, -1,
       Report("Error getting size of error description.", "2147483645", "unavailable")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.box);
    Reset();
    control->configStatus = row.status;
    control->chainStep = row.chainStep;

    form->bnLoadConfiguration->Click();

    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0].text, row.box);
    EXPECT_EQ(A::LastStatus(*form), row.status);
  }
}

struct NameCase {
  const char* label;
  std::function<void(HostileControl&)> lie;
  std::string nameLine;  // between " Name: " and "\n Servos", when the sequence goes on
  const char* box;       // the one box, when it stops instead
  int fetches;
};

// The robot name limit of the configuration sequence is 64 KiB: a larger
// size fails the name step with its own message; 0 or less shows no name.
std::vector<NameCase> NameCases() {
  return {
      {"size 0", [](HostileControl& c) { c.nameSizeFromText = 0; }, "", nullptr, 0},
      {"size -5",
       [](HostileControl& c) {
         c.nameSizeFromText = 0;
         c.nameSize = -5;
       },
       "", nullptr, 0},
      {"size INT_MIN",
       [](HostileControl& c) {
         c.nameSizeFromText = 0;
         c.nameSize = INT_MIN;
       },
       "", nullptr, 0},
      {"size INT_MAX",
       [](HostileControl& c) {
         c.nameSizeFromText = 0;
         c.nameSize = INT_MAX;
       },
       "", "Error getting robot name.\nThe robot name is too long.", 0},
      {"size one over the limit",
       [](HostileControl& c) {
         c.nameSizeFromText = 0;
         c.nameSize = 64 * 1024 + 1;
       },
       "", "Error getting robot name.\nThe robot name is too long.", 0},
      {"size at the limit, whole buffer written",
       [](HostileControl& c) {
         c.nameSizeFromText = 0;
         c.nameSize = 64 * 1024;
       },
       "Braco", nullptr, 1},
      {"no terminator inside the buffer",
       [](HostileControl& c) {
         c.nameSizeFromText = 0;
         c.nameSize = 3;
         c.nameTerminate = 0;
       },
       "Bra", nullptr, 1},
      {"success without writing: an empty name",
       [](HostileControl& c) {
         c.nameSizeFromText = 0;
         c.nameSize = 40;
         c.nameWriteNothing = 1;
       },
       "", nullptr, 1},
  };
}

TEST_F(LyingLibraryTest, RobotNamesThatLieStayWithinTheirBuffers) {
  const std::string servos = "\n Servos: 0\n AuxOutputs: 0";
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(c.label);
    Reset();
    control->configStatus = 0;
    c.lie(*control);
    form->lbRobotInfo->SetCaption("before");

    form->bnLoadConfiguration->Click();

    EXPECT_EQ(control->nameGetCalls, c.fetches);
    EXPECT_LE(control->largestBuffer, 64 * 1024);
    if (c.box != nullptr) {
      ASSERT_EQ(desktop.boxes.size(), 1u);
      EXPECT_EQ(desktop.boxes[0].text, c.box);
      EXPECT_EQ(form->lbRobotInfo->Caption(), "before");
    } else {
      EXPECT_TRUE(desktop.boxes.empty());
      EXPECT_EQ(form->lbRobotInfo->Caption(), "Robot built.\n Name: " + c.nameLine + servos);
    }
  }
}

// A name longer than MessageText is cut at its 767 characters.
TEST_F(LyingLibraryTest, NameLongerThanTheMessageTextIsCut) {
  control->configStatus = 0;
  SetName(std::string(3000, 'n'));

  form->bnLoadConfiguration->Click();

  EXPECT_TRUE(desktop.boxes.empty());
  const std::string caption = form->lbRobotInfo->Caption();
  EXPECT_EQ(caption.size(), static_cast<size_t>(kMessageTextSize - 1));
  EXPECT_EQ(caption.rfind("Robot built.\n Name: nnnn", 0), 0u);
}

}  // namespace
