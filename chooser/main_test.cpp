// The chooser program from end to end: started as another program would
// start it, on a private X server, its panel driven with xdotool the way a
// person would (keys, typed paths), its output and exit status checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "chooser/TestSupport.h"

namespace {

using choosertest::Child;
using choosertest::lowerHex;
using choosertest::readFile;
using choosertest::runCommand;
using choosertest::TempDir;
using choosertest::upperHex;
using choosertest::writeFile;
using choosertest::XServer;

const char kUsageLine[] =
    "Usage: chooser <can select files> <can select folders> <enable multiselection> <can create "
    "dirs> <local only (ignored)> <starting folder (hex)> [<lang code>]\n";

// Generous: the sanitizer build starts GTK slowly on a busy machine.
constexpr int kTimeoutMs = 60000;

// Lines of the window in the toolkit's selection colour (Adwaita's blue);
// -1 when the window cannot be read. Reads an XWD dump of the window.
int selectedLines(const std::string& xwd) {
  auto field = [&xwd](size_t index) -> uint32_t {
    if (xwd.size() < 4 * (index + 1)) {
      return 0;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(xwd.data()) + 4 * index;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  const uint32_t headerSize = field(0), width = field(4), height = field(5);
  const uint32_t byteOrder = field(7), bitsPerPixel = field(11), bytesPerLine = field(12);
  const uint32_t colours = field(19);
  const size_t data = headerSize + size_t(colours) * 12;
  if (bitsPerPixel != 32 || xwd.size() < data + size_t(bytesPerLine) * height) {
    return -1;
  }
  int lines = 0;
  for (uint32_t y = 0; y < height; ++y) {
    int matches = 0;
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* p =
          reinterpret_cast<const unsigned char*>(xwd.data()) + data + y * bytesPerLine + 4 * x;
      const uint32_t pixel = byteOrder == 0
                                 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                 : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16;
      matches += pixel == 0x3584E4;
    }
    lines += matches >= 100;
  }
  return lines;
}

struct Result {
  bool ended = false;
  int status = -1;
  std::string out;
  std::string err;
};

class ChooserProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_x.ok()) << "Xvfb did not start";
    mkdir(_dir.path("home").c_str(), 0700);
  }

  std::string home() const { return _dir.path("home"); }
  std::string config() const { return _dir.path("config"); }

  // The environment of the programs under test: a private display, home and
  // configuration, the default theme, English messages, no session services.
  std::vector<std::string> environment(bool withDisplay = true) const {
    return choosertest::environmentWith({
        {"DISPLAY", withDisplay ? _x.display() : ""},
        {"WAYLAND_DISPLAY", ""},
        {"GDK_BACKEND", "x11"},
        // The selection colour that selectAll() looks for is this theme's.
        {"GTK_THEME", "Adwaita"},
        {"HOME", home()},
        {"XDG_CONFIG_HOME", config()},
        {"XDG_DATA_HOME", _dir.path("data")},
        {"XDG_CACHE_HOME", _dir.path("cache")},
        {"LANG", "C.UTF-8"},
        {"LANGUAGE", ""},
        {"LC_ALL", ""},
        {"LC_MESSAGES", ""},
        {"NO_AT_BRIDGE", "1"},
        {"GSETTINGS_BACKEND", "memory"},
        {"DBUS_SESSION_BUS_ADDRESS", ""},
        {"LSAN_OPTIONS", "suppressions=" CHOOSER_LSAN_SUPPRESSIONS ":print_suppressions=0"},
    });
  }

  void start(const std::vector<std::string>& args, bool withDisplay = true) {
    std::vector<std::string> argv{CHOOSER_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    _chooser =
        std::make_unique<Child>(argv, environment(withDisplay), _dir.path("out"), _dir.path("err"));
  }

  Result finish() {
    Result result;
    result.ended = _chooser->wait(kTimeoutMs, &result.status);
    _chooser.reset();
    result.out = readFile(_dir.path("out"));
    result.err = readFile(_dir.path("err"));
    return result;
  }

  std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    bool ok = false;
    std::string out = runCommand(args, environment(), kTimeoutMs, &ok);
    EXPECT_TRUE(ok) << "xdotool " << args[1] << " failed or timed out";
    return out;
  }

  // Waits until the panel is shown and holds the keyboard focus; returns its
  // window.
  std::string waitForPanel() {
    std::string id = xdotool({"search", "--sync", "--onlyvisible", "--class", "chooser"});
    id = id.substr(0, id.find('\n'));
    xdotool({"windowfocus", "--sync", id});
    return id;
  }

  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> args{"key", "--delay", "30"};
    args.insert(args.end(), names.begin(), names.end());
    xdotool(args);
  }

  void type(const std::string& text) { xdotool({"type", "--delay", "15", text}); }

  // Opens the location field and confirms `path` in it.
  void typePath(const std::string& path) {
    keys({"ctrl+l"});
    type(path);
    keys({"Return"});
  }

  // Starts the chooser, confirms `path` typed in its panel and waits for the
  // end, which must be clean.
  Result chooseTyped(const std::vector<std::string>& args, const std::string& path) {
    start(args);
    waitForPanel();
    typePath(path);
    Result result = finish();
    expectCleanEnd(result);
    return result;
  }

  // Selects every item of the listed folder, once the list is loaded: the
  // selection is visible on at least `rows` rows before this returns.
  void selectAll(const std::string& window, int rows) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      keys({"ctrl+a"});
      for (int look = 0; look < 10; ++look) {
        bool ok = false;
        const std::string dump =
            runCommand({"xwd", "-silent", "-id", window}, environment(), kTimeoutMs, &ok);
        // A row of the list is 20 to 30 lines high in the default theme.
        if (ok && selectedLines(dump) >= rows * 20) {
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    FAIL() << "the selection never showed " << rows << " rows";
  }

  // A folder with files and a subfolder, as created here.
  std::string makeFolder(const std::string& name, const std::vector<std::string>& files,
                         const std::vector<std::string>& folders = {}) {
    const std::string folder = _dir.path(name);
    mkdir(folder.c_str(), 0700);
    for (const std::string& file : files) {
      writeFile(folder + "/" + file, "x");
    }
    for (const std::string& sub : folders) {
      mkdir((folder + "/" + sub).c_str(), 0700);
    }
    return folder;
  }

  static void expectCleanEnd(const Result& result) {
    ASSERT_TRUE(result.ended) << "the chooser did not end; its errors:\n" << result.err;
    ASSERT_TRUE(WIFEXITED(result.status)) << "signal " << WTERMSIG(result.status) << "\n"
                                          << result.err;
    EXPECT_EQ(WEXITSTATUS(result.status), 0) << result.err;
  }

  XServer _x;
  TempDir _dir;
  std::unique_ptr<Child> _chooser;
};

TEST_F(ChooserProgramTest, TypedPathComesBackInUpperCaseHex) {
  // Plain ASCII: xdotool types other characters through a keyboard mapping
  // of its own that can change back before the toolkit reads the key.
  const std::string folder = makeFolder("files", {"a.txt", "b c.txt"});
  const Result result =
      chooseTyped({"y", "n", "n", "n", "x", lowerHex(folder)}, folder + "/b c.txt");
  EXPECT_EQ(result.out, upperHex(folder + "/b c.txt") + "\n");
}

TEST_F(ChooserProgramTest, StartingFolderInEitherCaseOpensThere) {
  // A name typed without a folder is taken in the folder on show.
  const std::string folder = makeFolder("start", {"pick.txt"});
  for (const std::string& hex : {lowerHex(folder), upperHex(folder)}) {
    SCOPED_TRACE(hex);
    const Result result = chooseTyped({"y", "n", "n", "n", "x", hex}, "pick.txt");
    EXPECT_EQ(result.out, upperHex(folder + "/pick.txt") + "\n");
  }
}

TEST_F(ChooserProgramTest, BadStartingFolderOpensTheHomeFolder) {
  // A folders-only panel confirmed with nothing selected gives the folder on
  // show. The home folder holds no subfolder, so nothing is selected.
  const std::string folder = makeFolder("elsewhere", {});
  // Empty, seven digits, a non-hexadecimal digit, longer than 16276 digits.
  const std::string overlong = upperHex("/" + std::string(8138, 'a'));
  for (const std::string& hex : {std::string(""), lowerHex(folder).substr(0, 7),
                                 "2G" + lowerHex(folder).substr(2), overlong}) {
    SCOPED_TRACE(hex.substr(0, 20));
    start({"n", "y", "y", "n", "x", hex});
    waitForPanel();
    keys({"Return"});
    const Result result = finish();
    expectCleanEnd(result);
    EXPECT_EQ(result.out, upperHex(home()) + "\n");
  }
}

TEST_F(ChooserProgramTest, TwoFilesComeBackAsTwoLinesInPanelOrder) {
  const std::string folder = makeFolder("two", {"caf\xc3\xa9.txt", "a.txt"});
  start({"y", "n", "y", "n", "x", upperHex(folder)});
  const std::string window = waitForPanel();
  selectAll(window, 2);
  keys({"Return"});
  const Result result = finish();
  expectCleanEnd(result);
  EXPECT_EQ(result.out,
            upperHex(folder + "/a.txt") + "\n" + upperHex(folder + "/caf\xc3\xa9.txt") + "\n");
}

TEST_F(ChooserProgramTest, EscapeCancelsWithoutOutput) {
  const std::string folder = makeFolder("cancel", {"a.txt"});
  start({"y", "y", "y", "y", "x", upperHex(folder)});
  waitForPanel();
  keys({"Escape"});
  const Result result = finish();
  expectCleanEnd(result);
  EXPECT_EQ(result.out, "");
}

TEST_F(ChooserProgramTest, FoldersOnlyPanelGivesTheChosenFolder) {
  const std::string folder = makeFolder("folders", {"a.txt"}, {"sub"});
  const Result result = chooseTyped({"n", "y", "n", "n", "x", upperHex(folder)}, folder + "/sub");
  EXPECT_EQ(result.out, upperHex(folder + "/sub") + "\n");
}

TEST_F(ChooserProgramTest, FilesAndFoldersCanBeChosenTogether) {
  const std::string folder = makeFolder("mixed", {"a.txt"}, {"sub"});
  {
    SCOPED_TRACE("a file and a folder selected in the list");
    start({"y", "y", "y", "n", "x", upperHex(folder)});
    const std::string window = waitForPanel();
    selectAll(window, 2);
    keys({"Return"});
    const Result result = finish();
    expectCleanEnd(result);
    EXPECT_EQ(result.out, upperHex(folder + "/a.txt") + "\n" + upperHex(folder + "/sub") + "\n");
  }
  for (const std::string& item : {folder + "/sub", folder + "/a.txt"}) {
    SCOPED_TRACE(item);
    const Result result = chooseTyped({"y", "y", "n", "n", "x", upperHex(folder)}, item);
    EXPECT_EQ(result.out, upperHex(item) + "\n");
  }
}

TEST_F(ChooserProgramTest, ChosenLinkComesBackAsItsTarget) {
  const std::string folder = makeFolder("links", {"target.txt"});
  ASSERT_EQ(symlink("target.txt", (folder + "/link.txt").c_str()), 0);
  char* real = realpath(folder.c_str(), nullptr);
  const std::string target = std::string(real) + "/target.txt";
  free(real);
  const Result result =
      chooseTyped({"y", "n", "n", "n", "x", upperHex(folder)}, folder + "/link.txt");
  EXPECT_EQ(result.out, upperHex(target) + "\n");
}

TEST_F(ChooserProgramTest, LanguageCodeIsStoredAndBringsUpTheInterfaceInIt) {
  const std::string folder = makeFolder("lang", {"a.txt"});
  // The panel's title is GTK's "Open" in the interface's language.
  struct Run {
    std::vector<std::string> args;
    const char* title;
  };
  const Run kRuns[] = {
      {{"y", "n", "n", "n", "x", upperHex(folder)}, "Open"},
      {{"y", "n", "n", "n", "x", upperHex(folder), "fr"}, "Ouvrir"},
      // Kept for later runs.
      {{"y", "n", "n", "n", "x", upperHex(folder)}, "Ouvrir"},
      {{"y", "n", "n", "n", "x", upperHex(folder), "de"}, "Öffnen"},
      // Stored as given, but not a language code: not applied.
      {{"y", "n", "n", "n", "x", upperHex(folder), "../../x"}, "Open"},
  };
  for (const Run& run : kRuns) {
    SCOPED_TRACE(run.args.size() == 7 ? run.args[6] : "(none)");
    start(run.args);
    const std::string window = waitForPanel();
    EXPECT_EQ(xdotool({"getwindowname", window}), std::string(run.title) + "\n");
    keys({"Escape"});
    const Result result = finish();
    expectCleanEnd(result);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(readFile(config() + "/chooser/defaults"), "[Defaults]\nAppleLanguages=../../x;\n");
}

TEST_F(ChooserProgramTest, WrongArgumentCountPrintsTheUsageOnly) {
  for (int count : {0, 5, 8}) {
    SCOPED_TRACE(count);
    start(std::vector<std::string>(count, "y"));
    const Result result = finish();
    expectCleanEnd(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kUsageLine);
  }
  // Eight arguments store nothing.
  struct stat info;
  EXPECT_NE(stat((config() + "/chooser/defaults").c_str(), &info), 0);
}

TEST_F(ChooserProgramTest, WithoutADisplayItSaysSoAndFails) {
  start({"y", "n", "n", "n", "x", ""}, false);
  const Result result = finish();
  ASSERT_TRUE(result.ended);
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("chooser: cannot open the display"), std::string::npos) << result.err;
}

}  // namespace
