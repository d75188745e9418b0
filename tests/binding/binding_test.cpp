/*
 * Tests BindRobotLibraryFrom and UnbindRobotLibrary against prebuilt libraries under
 * TROVIK_BINDING_FIXTURES, one directory per case. Slots() walks the KLV_ENTRY_POINTS X-list to
 * pair every function pointer in RobotApi with its name. Tests can then count the filled slots and
 * compare each one with the symbol the loaded file exports. The fixture records each desktop event
 * kind in order, so a beep before a box can be checked. Cases covered: no file, a missing or
 * failing version entry, a matching version, another version answered Yes or not, a missing other
 * entry, and repeated unbinding.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_desktop.h"
#include "robotlib/robot_api.h"
#include "tests/support/loaded_module.h"

namespace {

// Every case's library has the same file name, and only the directory differs.
std::string FixturePath(const std::string& fixtureCase) {
  return std::string(TROVIK_BINDING_FIXTURES) + "/" + fixtureCase + "/VarnelDLL.dll";
}

struct Slot {
  const char* name;
  void* address;
};

// The slots of RobotApi next to the names the X-list gives them.
std::vector<Slot> Slots() {
  std::vector<Slot> slots;
// #name stringizes the entry name, and push_back keeps the X-list order, which the name test pins
// as the resolution order.
#define KLV_SLOT(name, params) slots.push_back({#name, reinterpret_cast<void*>(RobotApi.name)});
  KLV_ENTRY_POINTS(KLV_SLOT)
#undef KLV_SLOT
  return slots;
}

int FilledSlots() {
  int filled = 0;
  // A bool adds as 0 or 1, so this counts the non-null slots.
  for (const Slot& slot : Slots()) filled += slot.address != nullptr;
  return filled;
}

// Every slot holds what the loaded file exports under the slot's own name;
// the one named `absent` (if any) is empty.
void ExpectSlotsMatchExports(const std::string& path, const std::string& absent = "") {
  ASSERT_TRUE(IsLoaded(path));
  for (const Slot& slot : Slots()) {
    // With the default empty absent, no slot name matches, so every slot must be filled.
    if (slot.name == absent) {
      EXPECT_EQ(slot.address, nullptr) << slot.name;
    } else {
      EXPECT_NE(slot.address, nullptr) << slot.name;
      // The expected address is looked up independently in the loaded file under the slot's name.
      EXPECT_EQ(slot.address, LoadedSymbol(path, slot.name)) << slot.name;
    }
  }
}

class BindingTest : public testing::Test {
 protected:
  void SetUp() override {
    RobotApi = {};
    desktop.onEvent = [this](const char* kind) { events.push_back(kind); };
  }
  void TearDown() override {
    UnbindRobotLibrary();
    RobotApi = {};
  }

  TestDesktop desktop;
  std::vector<std::string> events;
};

TEST(EntryPointNames, FollowTheOneListInResolutionOrder) {
  // The list length is pinned at 89, so adding or dropping an entry point shows up here.
  ASSERT_EQ(kKlvEntryPointCount, 89);
  const std::vector<Slot> slots = Slots();
  ASSERT_EQ(slots.size(), 89u);
  for (int i = 0; i < kKlvEntryPointCount; ++i) {
    EXPECT_STREQ(kKlvEntryPointNames[i], slots[i].name);
  }
  EXPECT_STREQ(kKlvEntryPointNames[0], "klvVersionGet");
  EXPECT_STREQ(kKlvEntryPointNames[3], "klvErrMsgGet");
  EXPECT_STREQ(kKlvEntryPointNames[88], "klvSyntaxErrColGet");
  // The index enumeration and the lookup by name number them the same way.
  for (int i = 0; i < kKlvEntryPointCount; ++i) {
    // KlvEntryPointIndex returns the list position. It returns -1 for an unknown name and for
    // nullptr, as checked below.
    EXPECT_EQ(KlvEntryPointIndex(slots[i].name), i) << slots[i].name;
  }
  EXPECT_EQ(kIndex_klvVersionGet, 0);
  EXPECT_EQ(kIndex_klvScriptRunning, KlvEntryPointIndex("klvScriptRunning"));
  EXPECT_EQ(kIndex_klvSyntaxErrColGet, 88);
  EXPECT_EQ(KlvEntryPointIndex("klvNoSuchEntry"), -1);
  EXPECT_EQ(KlvEntryPointIndex(nullptr), -1);
}

TEST_F(BindingTest, NoFileGives1004WithoutBoxAndLeavesTheTableEmpty) {
  // A fresh empty directory guarantees that no file exists at the path.
  const std::string dir = MakeTempDirectory("trovik-binding-");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/VarnelDLL.dll";

  // LIB_NOT_FOUND is returned without any box. Reporting it is left to the caller, and the
  // untouched table shows that nothing was resolved.
  EXPECT_EQ(BindRobotLibraryFrom(path.c_str()), LIB_NOT_FOUND);
  EXPECT_EQ(RobotApi.Module, nullptr);
  EXPECT_EQ(FilledSlots(), 0);
  EXPECT_TRUE(events.empty());
  std::filesystem::remove(dir);
}

TEST_F(BindingTest, MissingVersionEntryGives1005AndReleases) {
  const std::string path = FixturePath("no_version");
  // Without klvVersionGet the library is released at once and no slot is filled.
  EXPECT_EQ(BindRobotLibraryFrom(path.c_str()), LIB_ENTRY_MISSING);
  EXPECT_EQ(RobotApi.Module, nullptr);
  EXPECT_FALSE(IsLoaded(path));
  EXPECT_EQ(FilledSlots(), 0);
  EXPECT_TRUE(events.empty());
}

TEST_F(BindingTest, FailingVersionQueryPassesItsStatusOnAndReleases) {
  const std::string path = FixturePath("version_fails");
  // The version query's own failure status, 7 in this build, is returned unchanged instead of
  // being mapped to a library code.
  EXPECT_EQ(BindRobotLibraryFrom(path.c_str()), 7);
  EXPECT_EQ(RobotApi.Module, nullptr);
  EXPECT_FALSE(IsLoaded(path));
  // Only the version entry was looked up: the error-text slots stay empty,
  // so the report that follows never calls into the released library.
  EXPECT_EQ(RobotApi.klvErrMsgSizeOf, nullptr);
  EXPECT_EQ(RobotApi.klvErrMsgGet, nullptr);
  EXPECT_EQ(FilledSlots(), 1);
  EXPECT_TRUE(events.empty());
}

TEST_F(BindingTest, MatchingVersionBindsAllEntriesQuietly) {
  const std::string path = FixturePath("complete");
  EXPECT_EQ(BindRobotLibraryFrom(path.c_str()), 0);
  EXPECT_NE(RobotApi.Module, nullptr);
  EXPECT_TRUE(events.empty());
  ExpectSlotsMatchExports(path);

  // Unbinding a bound library returns 0 and unloads the file.
  EXPECT_EQ(UnbindRobotLibrary(), 0);
  EXPECT_EQ(RobotApi.Module, nullptr);
  EXPECT_FALSE(IsLoaded(path));
}

std::string MismatchText(const std::string& path, const char* found) {
  return std::string(
             "Varnel DLL version mismatch.\n\n"
             "Executable compiled for DLL version 00.02.17.00.\n\n"
             "DLL located: ") +
         path + "\nDLL version: " + found + "\n\nContinue loading?";
}

TEST_F(BindingTest, OtherVersionBeepsThenAsksAndYesBindsAsForAMatch) {
  const std::string path = FixturePath("v00021800");
  desktop.answers = {IDYES};
  EXPECT_EQ(BindRobotLibraryFrom(path.c_str()), 0);

  // The beep comes before the prompt, and each happens exactly once.
  EXPECT_EQ(events, (std::vector<std::string>{"beep", "box"}));
  ASSERT_EQ(desktop.beeps.size(), 1u);
  EXPECT_EQ(desktop.beeps[0], 0x30u);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  const BoxRecord& box = desktop.boxes[0];
  EXPECT_EQ(box.owner, nullptr);
  EXPECT_EQ(box.caption, "Kelvo Varnel DLL Error");
  EXPECT_EQ(box.style, 0x2014u);
  // The path appears in the form the loader reports it, not necessarily as passed.
  EXPECT_EQ(box.text, MismatchText(LoaderPathForm(path), "00.02.18.00"));

  EXPECT_NE(RobotApi.Module, nullptr);
  // After Yes the table is filled exactly as for a matching version.
  ExpectSlotsMatchExports(path);
}

// Each byte of the 32-bit version is printed most significant first as two lowercase hex digits;
// for example, 0x00021a05 gives "00.02.1a.05".
TEST_F(BindingTest, VersionTextShowsEachByteAsTwoLowercaseDigits) {
  const struct {
    const char* fixtureCase;
    const char* text;
  } cases[] = {
      {"v00021800", "00.02.18.00"},
      {"v00021a05", "00.02.1a.05"},
      {"va1b2c3d4", "a1.b2.c3.d4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixtureCase);
    desktop.boxes.clear();
    desktop.answers = {IDYES};
    const std::string path = FixturePath(c.fixtureCase);
    EXPECT_EQ(BindRobotLibraryFrom(path.c_str()), 0);
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_EQ(desktop.boxes[0].text, MismatchText(LoaderPathForm(path), c.text));
    // Each case unbinds, so the next one binds from scratch and gets its own prompt.
    EXPECT_EQ(UnbindRobotLibrary(), 0);
  }
}

#if !defined(_WIN32)
// Linux only: Windows paths have their own limit (MAX_PATH) and forms.
TEST_F(BindingTest, LongestPathIsShownInFull) {
  // A copy of the fixture at a path of exactly 259 characters.
  char base[] = "/tmp/trovik-binding-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string file = "/VarnelDLL.dll";
  std::string dir = base;
  std::vector<std::string> made;
  // Appends directories of up to 100 characters until the path is 259 long; room allows for the
  // '/'. For example, with a 26-character base and a 14-character file name, room is 218, so 100
  // d's are added. Next room is 117, adding 100 more, then 16, adding 16. That makes dir 245 long,
  // and the path exactly 259.
  while (dir.size() + file.size() < 259) {
    const size_t room = 259 - file.size() - dir.size() - 1;
    dir += "/" + std::string(std::min<size_t>(room, 100), 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    made.push_back(dir);
  }
  const std::string path = dir + file;
  ASSERT_EQ(path.size(), 259u);
  const std::string copy = "cp '" + FixturePath("v00021800") + "' '" + path + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0);

  desktop.answers = {IDYES};
  EXPECT_EQ(BindRobotLibraryFrom(path.c_str()), 0);
  ASSERT_EQ(desktop.boxes.size(), 1u);
  // The raw path is expected here, so all 259 characters must appear without truncation.
  EXPECT_EQ(desktop.boxes[0].text, MismatchText(path, "00.02.18.00"));
  EXPECT_EQ(UnbindRobotLibrary(), 0);

  unlink(path.c_str());
  // Directories are removed deepest first, because rmdir only removes empty ones.
  for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
  rmdir(base);
}
#endif

// Global so that the atexit handler, which takes no arguments, can check the file in the child
// process.
std::string boundPath;

void ReportReleaseAtExit() {
  std::fprintf(stderr, RobotApi.Module == nullptr && !IsLoaded(boundPath)
                           ? "released before exit\n"
                           : "still loaded at exit\n");
}

// Only Yes goes on with a library of another version: No, and a box that
// could not be shown (0) or gave any other answer, release it and end the
// process with code 1.
class DeclinedVersionTest : public BindingTest, public testing::WithParamInterface<int> {};

// If binding returns, "returned" is printed and _Exit(2) gives the wrong code. Passing needs
// exit(1) from inside binding, and the handler's line shows the release happened before it.
TEST_P(DeclinedVersionTest, EndsTheProcessWithCode1AfterTheRelease) {
  boundPath = FixturePath("v00021800");
  const int answer = GetParam();
  EXPECT_EXIT(
      {
        desktop.answers = {answer};
        std::atexit(ReportReleaseAtExit);
        BindRobotLibraryFrom(boundPath.c_str());
        std::fprintf(stderr, "returned\n");
        std::_Exit(2);
      },
      testing::ExitedWithCode(1), "released before exit");
}

INSTANTIATE_TEST_SUITE_P(AnswersOtherThanYes, DeclinedVersionTest,
                         testing::Values(IDNO, 0, IDCANCEL, IDOK));

class MissingEntryTest : public BindingTest, public testing::WithParamInterface<std::string> {};

// A missing entry other than the version gives LIB_ENTRY_MISSING, yet the module stays loaded with
// all other slots filled.
TEST_P(MissingEntryTest, Gives1005AndStaysLoadedWithTheOthersFilled) {
  const std::string path = FixturePath("missing_" + GetParam());
  EXPECT_EQ(BindRobotLibraryFrom(path.c_str()), LIB_ENTRY_MISSING);
  EXPECT_NE(RobotApi.Module, nullptr);
  EXPECT_TRUE(IsLoaded(path));
  EXPECT_TRUE(events.empty());
  ExpectSlotsMatchExports(path, GetParam());
}

// Every name except index 0, klvVersionGet, whose absence has its own test with a different
// outcome.
std::vector<std::string> AllButVersionEntry() {
  return std::vector<std::string>(kKlvEntryPointNames + 1,
                                  kKlvEntryPointNames + kKlvEntryPointCount);
}

// Each instance is named after the missing entry, matching the "missing_<name>" library directory.
INSTANTIATE_TEST_SUITE_P(EachName, MissingEntryTest, testing::ValuesIn(AllButVersionEntry()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

TEST_F(BindingTest, UnbindReleasesOnceAndOnlyOnce) {
  EXPECT_EQ(UnbindRobotLibrary(), 0);  // nothing bound

  const std::string path = FixturePath("complete");
  ASSERT_EQ(BindRobotLibraryFrom(path.c_str()), 0);
  // A reference of our own keeps the file mapped, so a second release by
  // UnbindRobotLibrary would show as the file going away.
  void* ours = HoldReference(path);
  ASSERT_NE(ours, nullptr);

  // Our extra reference keeps the file mapped after this release, so the module can only be seen
  // as cleared from RobotApi.
  EXPECT_EQ(UnbindRobotLibrary(), 0);
  EXPECT_EQ(RobotApi.Module, nullptr);
  EXPECT_EQ(UnbindRobotLibrary(), 0);
  // Still loaded after two unbinds, so the library was released once only.
  EXPECT_TRUE(IsLoaded(path));

  DropReference(ours);
  // Dropping our own reference unloads the file, so binding held no reference beyond the one it
  // released.
  EXPECT_FALSE(IsLoaded(path));
}

}  // namespace
