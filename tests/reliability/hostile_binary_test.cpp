// The panel binary itself on a private Xvfb, with a file named like the robot
// library next to it that is no library: one error box with status 1004,
// then exit code 1 once the operator has closed it.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/x11_harness.h"
#include "tests/support/trace_replay_check.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<char> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The panel copied to <scratch>/x/bin/, with the hostile file beside it.
// Its other search places (<scratch>/x/lib/trovik) hold nothing.
class Panel {
 public:
  explicit Panel(const std::function<void(const fs::path&)>& makeLibrary) {
    char pattern[] = "/tmp/trovik_hostile_bin_XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "x" / "bin");
    binary_ = root_ / "x" / "bin" / "trovik";
    fs::copy_file(TROVIK_BINARY, binary_);
    makeLibrary(root_ / "x" / "bin" / "VarnelDLL.dll");
  }
  ~Panel() {
    process_.Kill();
    fs::remove_all(root_);
  }

  // Started recording its trace into a folder of its own.
  bool Start() {
    std::vector<std::string> drop = kRecorderVariables;
    drop.push_back("LD_LIBRARY_PATH");
    return process_.Start(binary_.string(), root_.string(), drop, RecordInto(root_ / "trace"));
  }
  // The run it recorded, replayed through the panel's code: the load fails
  // again as it failed, with the system's code and reason.
  void ExpectReplaysIdentically() {
    ::ExpectReplaysIdentically(TROVIK_TRACE_TOOL, root_ / "trace", root_);
  }
  // The exit code, or -1 if it did not end in time; 128 + signal if killed.
  int WaitForExit(std::chrono::milliseconds timeout = 10s) { return process_.WaitForExit(timeout); }

 private:
  fs::path root_;
  fs::path binary_;
  ChildProcess process_;
};

struct Hostile {
  const char* name;
  std::function<void(const fs::path&)> make;
};

class HostileBinaryTest : public testing::TestWithParam<Hostile> {};

// Waits until no window of that title is mapped; false if one stays.
bool WaitUntilGone(const std::string& title, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (WindowWithTitleExists(title)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_P(HostileBinaryTest, OneBoxWith1004ThenExitCode1) {
  // A box of the previous case must not be taken for this one's.
  ASSERT_TRUE(WaitUntilGone("Kelvo Error"));
  Panel panel(GetParam().make);
  ASSERT_TRUE(panel.Start());
  const Window box = FindWindowByTitle("Kelvo Error", 15000);
  ASSERT_NE(box, 0u);
  EXPECT_EQ(BoxText(box),
            "Error initializing DLL.\nKelvo Error Code: KLV_1004\nError Description: unavailable");
  EXPECT_FALSE(WindowWithTitleExists("Trovik"));
  TypeKeys(box, "Return");
  EXPECT_EQ(panel.WaitForExit(), 1);
  EXPECT_TRUE(WaitUntilGone("Kelvo Error"));
  panel.ExpectReplaysIdentically();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HostileBinaryTest,
    testing::Values(Hostile{"Empty", [](const fs::path& p) { WriteBytes(p, {}); }},
                    Hostile{"RandomBytes",
                            [](const fs::path& p) {
                              std::mt19937 random(7);
                              std::vector<char> bytes(4096);
                              for (char& b : bytes) b = static_cast<char>(random());
                              WriteBytes(p, bytes);
                            }},
                    Hostile{"Directory", [](const fs::path& p) { fs::create_directory(p); }},
                    Hostile{"ElfForAnotherMachine",
                            [](const fs::path& p) {
                              std::vector<char> bytes = ReadBytes(HOSTILE_LIBRARY);
                              bytes[18] = 0x28;  // e_machine: ARM
                              bytes[19] = 0x00;
                              WriteBytes(p, bytes);
                            }}),
    [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RunUnderXvfb("the hostile library binary tests", [] { return RUN_ALL_TESTS(); });
}
