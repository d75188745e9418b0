// The Debian package as a user gets it: built by cpack from this build tree
// into a private folder, unpacked with dpkg-deb into a private root, its
// files and declared dependencies checked, judged by Debian's own tools
// (lintian, appstreamcli, desktop-file-validate), its binaries' hardening
// and its manual pages checked against the commands, and the unpacked panel
// and live view started from an empty directory on a private Xvfb.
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
#include <regex>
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

// The ELF files of the unpacked package, as absolute paths.
std::vector<std::string> ElfFiles(const Package& p) {
  int status = 0;
  return Lines(
      Output("find " + Quoted(p.root / "usr") +
                 " -type f -exec sh -c 'file -b \"$1\" | grep -q ^ELF && echo \"$1\"' _ {} \\;",
             status));
}

// The files directly in a folder of the unpacked package, by name.
std::set<std::string> FileNames(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The value of a "Key=value" line of a desktop entry; empty if none.
std::string DesktopKey(const std::string& entry, const std::string& key) {
  for (const std::string& line : Lines(entry)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// The texts of every <tag>...</tag> element of an XML text, in order.
std::vector<std::string> XmlTexts(const std::string& xml, const std::string& tag) {
  std::vector<std::string> texts;
  const std::regex element("<" + tag + "(\\s[^>]*)?>([^<]*)</" + tag + ">");
  for (std::sregex_iterator it(xml.begin(), xml.end(), element), end; it != end; ++it) {
    texts.push_back((*it)[2].str());
  }
  return texts;
}

// The class of a window (the second string of WM_CLASS); empty if unset.
std::string WindowClass(Window window) {
  const std::string value = WindowProperty(window, "WM_CLASS");
  const size_t nul = value.find('\0');
  if (nul == std::string::npos) return "";
  return std::string(value.c_str() + nul + 1);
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
       {Shipped{"usr/bin/trovik", true}, Shipped{"usr/bin/trovik-view", true},
        Shipped{"usr/bin/trovik-timeline", true}, Shipped{"usr/bin/trovik-trace", true},
        Shipped{"usr/bin/trovik-study", true}, Shipped{"usr/lib/trovik/VarnelDLL.dll", false},
        Shipped{"usr/share/trovik/config_6an.klc", false},
        Shipped{"usr/share/trovik/tarefa3.klv", false},
        Shipped{"usr/share/applications/trovik.desktop", false},
        Shipped{"usr/share/metainfo/org.trovik.trovik.metainfo.xml", false},
        Shipped{"usr/share/icons/hicolor/scalable/apps/trovik.svg", false},
        Shipped{"usr/share/doc/trovik/copyright", false},
        Shipped{"usr/share/doc/trovik/changelog.gz", false}}) {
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
  // The icon the launcher names, as PNGs of the hicolor sizes, each of the
  // size its folder says.
  ASSERT_EQ(DesktopKey(entry, "Icon"), "trovik");
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const fs::path png = p.root / "usr/share/icons/hicolor" / dim / "apps/trovik.png";
    int status = 0;
    const std::string kind = Output("file -b " + Quoted(png), status);
    EXPECT_NE(kind.find("PNG image data, " + std::to_string(size) + " x " + std::to_string(size)),
              std::string::npos)
        << png << ": " << kind;
  }
}

// Whether this build has the distribution's hardening flags: an optimised
// build has them; a sanitizer or Debug build packs its binaries without
// (their run-time checks instrument the same calls).
constexpr bool kHardened = TROVIK_HARDENED;

// Lintian, at its pedantic level, finds no error and no warning (a tag it
// should not report would be overridden in the package, and justified in
// docs/packaging.md), and, in a hardened build, none of its hardening tags
// at any level. Its whole report is printed.
TEST(DebPackage, LintianFindsNoErrorNorWarning) {
  const Package& p = ThePackage();
  ASSERT_TRUE(p.failure.empty()) << p.failure;
  int status = 0;
  const std::string report = Output(
      "lintian --pedantic --display-info --display-experimental --color never "
      "--fail-on error,warning " +
          Quoted(p.deb) + " 2>&1",
      status);
  std::printf("lintian --pedantic %s:\n%s(end of lintian's report)\n", p.deb.filename().c_str(),
              report.c_str());
  EXPECT_EQ(status, 0) << report;
  for (const std::string& line : Lines(report)) {
    EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
    if (kHardened) {
      EXPECT_EQ(line.find(": hardening-"), std::string::npos) << line;
    }
  }
}

// Every shipped ELF file is built with the distribution's hardening: read-
// only relocations bound at start, the stack protector, fortified calls.
TEST(DebPackage, BinariesCarryTheDistributionsHardening) {
  if (!kHardened) GTEST_SKIP() << "a sanitizer or Debug build: packed without the hardening flags";
  const Package& p = ThePackage();
  ASSERT_TRUE(p.failure.empty()) << p.failure;
  const std::vector<std::string> files = ElfFiles(p);
  // The commands and the cell library at least.
  std::set<std::string> expected;
  for (const std::string& command : FileNames(p.root / "usr/bin")) {
    expected.insert((p.root / "usr/bin" / command).string());
  }
  expected.insert((p.root / "usr/lib/trovik/VarnelDLL.dll").string());
  for (const std::string& file : files) expected.erase(file);
  ASSERT_TRUE(expected.empty()) << "not found as ELF files: " << *expected.begin();
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    int status = 0;
    const std::string dynamic = Output("readelf -dW '" + file + "'", status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << "not linked with -z now";
    const std::string segments = Output("readelf -lW '" + file + "'", status);
    EXPECT_NE(segments.find("GNU_RELRO"), std::string::npos) << "not linked with -z relro";
    const std::string symbols = Output("nm -D --undefined-only '" + file + "'", status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(symbols.find(" __stack_chk_fail@"), std::string::npos) << "no stack protector";
    EXPECT_TRUE(std::regex_search(symbols, std::regex(" __[a-z]+_chk@"))) << "no fortified call:\n"
                                                                          << symbols;
  }
}

// The launcher and the AppStream metadata as their validators judge them,
// and as they name each other and the package's files.
TEST(DebPackage, LauncherAndAppStreamMetadataAreValid) {
  const Package& p = ThePackage();
  ASSERT_TRUE(p.failure.empty()) << p.failure;
  const fs::path launcher = p.root / "usr/share/applications/trovik.desktop";
  int status = 0;
  const std::string desktopReport =
      Output("desktop-file-validate " + Quoted(launcher) + " 2>&1", status);
  std::printf("desktop-file-validate trovik.desktop:\n%s(end)\n", desktopReport.c_str());
  EXPECT_EQ(status, 0) << desktopReport;
  EXPECT_EQ(desktopReport, "") << "desktop-file-validate is not clean";

  const std::set<std::string> metainfos = FileNames(p.root / "usr/share/metainfo");
  ASSERT_EQ(metainfos.size(), 1u);
  const std::string metainfoName = *metainfos.begin();
  const fs::path metainfo = p.root / "usr/share/metainfo" / metainfoName;
  const std::string appstreamReport = Output(
      "appstreamcli validate --no-net --pedantic --no-color " + Quoted(metainfo) + " 2>&1", status);
  std::printf("appstreamcli validate --no-net --pedantic %s:\n%s(end)\n", metainfoName.c_str(),
              appstreamReport.c_str());
  EXPECT_EQ(status, 0) << appstreamReport;
  for (const std::string& line : Lines(appstreamReport)) {
    EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
  }

  const std::string xml = ReadFile(metainfo);
  // Named after its component; its launcher is the package's.
  const std::vector<std::string> ids = XmlTexts(xml, "id");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(metainfoName, ids[0] + ".metainfo.xml");
  EXPECT_EQ(XmlTexts(xml, "launchable"), std::vector<std::string>{"trovik.desktop"});
  // It provides exactly the commands in /usr/bin.
  const std::vector<std::string> binaries = XmlTexts(xml, "binary");
  EXPECT_EQ(std::set<std::string>(binaries.begin(), binaries.end()), FileNames(p.root / "usr/bin"));
  // Its screenshots are the README's pictures.
  const std::string readme = ReadFile(fs::path(TROVIK_SOURCE_DIR) / "README.md");
  const std::vector<std::string> images = XmlTexts(xml, "image");
  EXPECT_GE(images.size(), 2u);
  for (const std::string& url : images) {
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    const std::string picture = url.substr(url.rfind('/') + 1);
    EXPECT_TRUE(fs::is_regular_file(fs::path(TROVIK_SOURCE_DIR) / "docs/images" / picture)) << url;
    EXPECT_NE(readme.find("(docs/images/" + picture + ")"), std::string::npos)
        << picture << " is not a picture of the README";
  }
}

// Every command in /usr/bin has its manual page, and each option and
// subcommand that its own help names is in that page.
TEST(DebPackage, EveryCommandHasAManualPageTrueToItsHelp) {
  const Package& p = ThePackage();
  ASSERT_TRUE(p.failure.empty()) << p.failure;
  const std::set<std::string> commands = FileNames(p.root / "usr/bin");
  ASSERT_TRUE(commands.count("trovik") == 1 && commands.size() > 1) << "the panel and its tools";
  std::set<std::string> pages;
  for (const std::string& name : FileNames(p.root / "usr/share/man/man1")) {
    const std::string suffix = ".1.gz";
    if (name.size() > suffix.size()) pages.insert(name.substr(0, name.size() - suffix.size()));
  }
  EXPECT_EQ(pages, commands) << "a page for every command and a command for every page";

  const std::regex option(R"((^|[\s\[|(])(--?[a-z][a-z0-9-]*))");
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(command.rfind("trovik", 0), 0u) << "a command of the package's own name";
    int status = 0;
    std::string page =
        Output("gzip -dc " + Quoted(p.root / "usr/share/man/man1" / (command + ".1.gz")), status);
    ASSERT_EQ(status, 0);
    // roff's "\-" is the hyphen the commands print.
    for (size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
    EXPECT_NE(page.find(".SH NAME\n" + command + " - "), std::string::npos) << page;
    // The panel too: its --help needs no display.
    const std::string help = Output(Quoted(p.root / "usr/bin" / command) + " --help 2>&1", status);
    EXPECT_NE(help.find(command + " "), std::string::npos) << "the help names its command:\n"
                                                           << help;
    std::set<std::string> named;
    for (const std::string& line : Lines(help)) {
      for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
        named.insert((*it)[2].str());
      }
      // "usage: trovik-trace summary FILE...": the subcommand after the name.
      std::smatch sub;
      if (std::regex_search(
              line, sub,
              std::regex("^(usage:| )\\s*\\S*" + command + " ([a-z]+) ", std::regex::icase))) {
        named.insert(sub[2].str());
      }
    }
    for (const std::string& word : named) {
      EXPECT_TRUE(std::regex_search(page, std::regex("(^|[\\s\\[|(])" + word + "($|[\\s\\]|)=,])")))
          << "the help names " << word << ", the manual page does not";
    }
  }
}

// The pages in docs/man/ are pages as they stand (read with "man -l"), with
// no placeholder left; the installed ones carry the release's version and
// date in their .TH line and name the package's own folders, which hold
// the files they name (the build's prefix is not the package's).
TEST(DebPackage, ManualPagesAreReadableAndNameTheInstalledFiles) {
  const Package& p = ThePackage();
  ASSERT_TRUE(p.failure.empty()) << p.failure;
  const std::regex th("^\\.TH [A-Z\\\\-]+ 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"trovik " TROVIK_VERSION
                      "\" \"Trovik\"\n");
  const std::regex path("/usr/(share|lib)/trovik/[A-Za-z0-9_.]+");
  for (const std::string& command : FileNames(p.root / "usr/bin")) {
    SCOPED_TRACE(command);
    const std::string source =
        ReadFile(fs::path(TROVIK_SOURCE_DIR) / "docs/man" / (command + ".1"));
    EXPECT_TRUE(std::regex_search(source, th)) << source.substr(0, 120);
    EXPECT_EQ(source.find('@'), std::string::npos) << "a placeholder in the source page";
    int status = 0;
    const std::string page =
        Output("gzip -dc " + Quoted(p.root / "usr/share/man/man1" / (command + ".1.gz")), status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(std::regex_search(page, th)) << page.substr(0, 120);
    EXPECT_EQ(page.find('@'), std::string::npos);
    EXPECT_EQ(page.find("/usr/local/"), std::string::npos)
        << "the build's prefix, not the package's";
    for (std::sregex_iterator it(page.begin(), page.end(), path), end; it != end; ++it) {
      EXPECT_TRUE(fs::exists(p.root / it->str().substr(1)))
          << it->str() << " is not in the package";
    }
  }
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
  const std::vector<std::string> elfFiles = ElfFiles(p);
  ASSERT_FALSE(elfFiles.empty());
  std::set<std::string> sonames;
  std::set<std::string> panelNeeds;
  for (const std::string& file : elfFiles) {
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
  // The window's class is the one the launcher names, so that a taskbar
  // puts the launcher's icon on it.
  const std::string entry = ReadFile(p.root / "usr/share/applications/trovik.desktop");
  EXPECT_EQ(WindowClass(main), DesktopKey(entry, "StartupWMClass"));
  EXPECT_NE(WindowClass(main), "");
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

// The unpacked live view, waiting for a cell that never comes, has a window
// class of its own, neither FLTK's default nor the panel's, also when
// started under another file name, and closes.
TEST(DebPackage, UnpackedViewHasAWindowClassOfItsOwn) {
  const Package& p = ThePackage();
  ASSERT_TRUE(p.failure.empty()) << p.failure;
  const fs::path folder = MakeTempDirectory("trovik_deb_view_");
  ASSERT_FALSE(folder.empty());
  const fs::path renamed = folder / "cell-view";
  fs::copy_file(p.root / "usr/bin/trovik-view", renamed);
  ChildProcess view;
  ASSERT_TRUE(view.Start(renamed.string(), folder.string()));
  const Window window = FindWindowByTitle("Trovik cell view", 15000);
  ASSERT_NE(window, 0u) << "the unpacked view showed no window";
  const std::string entry = ReadFile(p.root / "usr/share/applications/trovik.desktop");
  const std::string viewClass = WindowClass(window);
  EXPECT_EQ(viewClass, "Trovik-view");
  EXPECT_NE(viewClass, DesktopKey(entry, "StartupWMClass"));
  ASSERT_TRUE(SendCloseRequest(window));
  EXPECT_EQ(view.WaitForExit(15s), 0);
  fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The tools are part of the build's dependencies: one missing fails the
  // run with its name rather than skipping it.
  std::string missing;
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file", "objdump", "readelf", "nm",
                           "lintian", "appstreamcli", "desktop-file-validate", "Xvfb", "xdotool"}) {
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
