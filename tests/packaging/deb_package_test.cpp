// The Debian package as a user gets it: built by cpack from this build tree
// into a private folder, unpacked with dpkg-deb into a private root, its
// files and declared dependencies checked, and the unpacked panel started
// from an empty directory against the unpacked simulated cell, on a private
// Xvfb.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellview/view_reader.h"
#include "tests/platform/x11_harness.h"
#include "tests/support/loaded_module.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Client coordinates of the configuration button's centre.
constexpr int kLoadX = 8 + 76, kLoadY = 16 + 12;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Runs a shell command; its standard output, and its exit status in status.
std::string Output(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  const int raw = pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The package names of a Depends field, without versions or alternatives'
// separators: "libc6 (>= 2.34), libx11-6" gives {libc6, libx11-6}.
std::set<std::string> DependedPackages(const std::string& depends) {
  std::set<std::string> names;
  std::string name;
  bool inVersion = false;
  for (char c : depends + ",") {
    if (c == '(') inVersion = true;
    if (c == ')') inVersion = false;
    if (c == ',' || c == '|') {
      if (!name.empty()) names.insert(name);
      name.clear();
    } else if (!inVersion && c != ' ' && c != '(' && c != ')' && c != '\n') {
      name += c;
    }
  }
  return names;
}

// The package built once for the whole program, and where it was unpacked.
struct Package {
  fs::path work;  // the private folder: cpack's output, the unpacked root
  fs::path deb;
  fs::path root;
  std::string failure;  // why there is no package
};

Package Build() {
  Package p;
  p.work = MakeTempDirectory("trovik_deb_");
  if (p.work.empty()) {
    p.failure = "no temporary folder";
    return p;
  }
  const fs::path log = p.work / "cpack.log";
  const std::string cpack = std::string("'") + CPACK_COMMAND + "' --config '" + TROVIK_BUILD_DIR +
                            "/CPackConfig.cmake' -G DEB -B " + Quoted(p.work / "out") + " >" +
                            Quoted(log) + " 2>&1";
  if (std::system(cpack.c_str()) != 0) {
    p.failure = "cpack failed:\n" + ReadFile(log);
    return p;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(p.work / "out")) {
    if (entry.path().extension() == ".deb") p.deb = entry.path();
  }
  if (p.deb.empty()) {
    p.failure = "cpack made no .deb:\n" + ReadFile(log);
    return p;
  }
  p.root = p.work / "root";
  const std::string unpack = "dpkg-deb -x " + Quoted(p.deb) + " " + Quoted(p.root);
  if (std::system(unpack.c_str()) != 0) p.failure = "dpkg-deb -x failed: " + unpack;
  return p;
}

const Package* built = nullptr;

const Package& ThePackage() {
  static const Package package = Build();
  built = &package;
  return package;
}

std::string Field(const Package& p, const char* name) {
  int status = 0;
  std::string value = Output("dpkg-deb -f " + Quoted(p.deb) + " " + name, status);
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return status == 0 ? value : "";
}

// Reads the view under name until pred holds for its copy s, for up to 5 s.
bool WaitForView(const std::string& name, CellSnapshot& s,
                 const std::function<bool(const CellSnapshot&)>& pred) {
  for (int i = 0; i < 250; ++i) {
    if (ViewReadOnce(name.c_str(), s) && pred(s)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(DebPackage, HoldsThePanelTheCellAndItsDataUnderUsr) {
  const Package& p = ThePackage();
  ASSERT_TRUE(p.failure.empty()) << p.failure;
  EXPECT_EQ(p.deb.filename().string().rfind("trovik_", 0), 0u) << p.deb;

  // Every path of the package is /usr or below it.
  int status = 0;
  const std::string listing = Output("dpkg-deb -c " + Quoted(p.deb), status);
  ASSERT_EQ(status, 0);
  const std::vector<std::string> entries = Lines(listing);
  ASSERT_FALSE(entries.empty());
  for (const std::string& entry : entries) {
    const size_t at = entry.find(" ./");
    ASSERT_NE(at, std::string::npos) << entry;
    const std::string path = entry.substr(at + 1);
    EXPECT_TRUE(path == "./" || path.rfind("./usr/", 0) == 0) << path;
  }

  struct Shipped {
    const char* path;
    bool executable;
  };
  for (const Shipped& file :
       {Shipped{"usr/bin/trovik", true}, Shipped{"usr/lib/trovik/VarnelDLL.dll", false},
        Shipped{"usr/share/trovik/config_6an.klc", false},
        Shipped{"usr/share/trovik/tarefa3.klv", false},
        Shipped{"usr/share/applications/trovik.desktop", false},
        Shipped{"usr/share/icons/hicolor/scalable/apps/trovik.svg", false}}) {
    const fs::path path = p.root / file.path;
    ASSERT_TRUE(fs::is_regular_file(path)) << file.path;
    if (file.executable) {
      EXPECT_EQ(access(path.c_str(), X_OK), 0) << file.path << " is not executable";
    }
  }
  // The shipped configuration and script are the ones in the source tree.
  for (const char* name : {"config_6an.klc", "tarefa3.klv"}) {
    EXPECT_EQ(ReadFile(p.root / "usr/share/trovik" / name),
              ReadFile(fs::path(CELLSIM_DATA_DIR) / name))
        << name;
  }
  // The launcher names the panel where the package puts it, not where cpack
  // staged it.
  const std::string entry = ReadFile(p.root / "usr/share/applications/trovik.desktop");
  EXPECT_NE(entry.find("\nExec=/usr/bin/trovik\n"), std::string::npos) << entry;
}

TEST(DebPackage, DeclaresThePackageOfEveryLinkedLibrary) {
  const Package& p = ThePackage();
  ASSERT_TRUE(p.failure.empty()) << p.failure;
  int status = 0;
  std::string arch = Output("dpkg --print-architecture", status);
  while (!arch.empty() && arch.back() == '\n') arch.pop_back();
  EXPECT_EQ(Field(p, "Package"), "trovik");
  EXPECT_EQ(Field(p, "Version"), TROVIK_VERSION);
  EXPECT_EQ(Field(p, "Architecture"), arch);
  const std::string depends = Field(p, "Depends");
  const std::set<std::string> declared = DependedPackages(depends);
  ASSERT_FALSE(declared.empty()) << "no Depends field";

  // Each shared library that a shipped ELF file names (DT_NEEDED) belongs to
  // a package that the Depends field names.
  const std::string elfFiles =
      Output("find " + Quoted(p.root / "usr") +
                 " -type f -exec sh -c 'file -b \"$1\" | grep -q ^ELF && echo \"$1\"' _ {} \\;",
             status);
  ASSERT_EQ(status, 0);
  std::set<std::string> sonames;
  std::set<std::string> panelNeeds;
  for (const std::string& file : Lines(elfFiles)) {
    const std::string dynamic = Output("objdump -p '" + file + "'", status);
    ASSERT_EQ(status, 0) << file;
    for (const std::string& line : Lines(dynamic)) {
      std::istringstream words(line);
      std::string tag, soname;
      if (words >> tag >> soname && tag == "NEEDED") {
        sonames.insert(soname);
        if (file == (p.root / "usr/bin/trovik").string()) panelNeeds.insert(soname);
      }
    }
  }
  // The panel draws with FLTK on X11: those at least are shared libraries.
  bool fltk = false, x11 = false;
  for (const std::string& soname : panelNeeds) {
    fltk = fltk || soname.rfind("libfltk", 0) == 0;
    x11 = x11 || soname.rfind("libX11.so", 0) == 0;
  }
  EXPECT_TRUE(fltk && x11) << "the panel links neither FLTK nor X11 as shared libraries";
  for (const std::string& soname : sonames) {
    std::string owners = Output("dpkg -S '*/" + soname + "' 2>/dev/null", status);
    while (!owners.empty() && owners.back() == '\n') owners.pop_back();
    ASSERT_EQ(status, 0) << soname << " belongs to no installed package";
    bool named = false;
    for (const std::string& line : Lines(owners)) {
      // "libx11-6:amd64: /usr/lib/x86_64-linux-gnu/libX11.so.6"
      const std::string packages = line.substr(0, line.find(": "));
      std::istringstream each(packages);
      for (std::string package; std::getline(each, package, ',');) {
        while (!package.empty() && package.front() == ' ') package.erase(0, 1);
        named = named || declared.count(package.substr(0, package.find(':'))) != 0;
      }
    }
    EXPECT_TRUE(named) << soname << " (" << owners << ") is not in Depends: " << depends;
  }
}

TEST(DebPackage, UnpackedPanelRunsTheCellFromAnEmptyDirectory) {
  const Package& p = ThePackage();
  ASSERT_TRUE(p.failure.empty()) << p.failure;
  const fs::path empty = MakeTempDirectory("trovik_deb_cwd_");
  ASSERT_FALSE(empty.empty());
  // The unpacked configuration publishes its view under a name of this
  // test's own, so that no other cell or open live view is disturbed.
  const std::string viewName = "/trovik-deb-" + std::to_string(getpid());
  {
    const fs::path config = p.root / "usr/share/trovik/config_6an.klc";
    std::string text = ReadFile(config);
    const size_t at = text.find("name = /trovik-cellsim");
    ASSERT_NE(at, std::string::npos) << "the shipped configuration names its view";
    text.replace(at, text.find('\n', at) - at, "name = " + viewName);
    std::ofstream(config) << text;
  }

  ChildProcess panel;
  ASSERT_TRUE(panel.Start((p.root / "usr/bin/trovik").string(), empty.string()));
  const Window main = FindWindowByTitle("Trovik", 15000);
  ASSERT_NE(main, 0u) << "the unpacked panel showed no window";
  EXPECT_FALSE(WindowWithTitleExists("Kelvo Error")) << "the unpacked library was not bound";
  ClickAt(main, kLoadX, kLoadY);
  // The configuration came from the unpacked share/trovik, the current
  // directory being empty: its view is published.
  CellSnapshot s{};
  EXPECT_TRUE(WaitForView(viewName, s, [](const CellSnapshot& v) { return v.configured != 0; }))
      << "the unpacked configuration's view never appeared";
  const Window box = FindWindowByTitle("Kelvo Error", 0);
  EXPECT_EQ(box, 0u) << "configuration failed: " << (box != 0 ? BoxText(box) : "");
  EXPECT_TRUE(fs::is_empty(empty)) << "nothing written to the current directory";

  ASSERT_TRUE(SendCloseRequest(main));
  EXPECT_EQ(panel.WaitForExit(15s), 0);
  fs::remove_all(empty);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The tools are part of the build's dependencies: one missing fails the
  // run with its name rather than skipping it.
  std::string missing;
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file", "objdump", "Xvfb", "xdotool"}) {
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) missing += std::string(" ") + tool;
  }
  if (!missing.empty()) {
    std::printf("the Debian package tests need:%s (scripts/install-deps.sh)\n", missing.c_str());
    return 1;
  }
  const int result = RunUnderXvfb("the Debian package tests", [] { return RUN_ALL_TESTS(); });
  // A failed run keeps the package and its unpacked root for a look.
  if (built != nullptr && !built->work.empty()) {
    if (result == 0) {
      fs::remove_all(built->work);
    } else {
      std::printf("the package and its unpacked root are kept in %s\n", built->work.c_str());
    }
  }
  return result;
}
