/*
 * Tests Controller::chooseAndPrint through a fake panel. runController builds a command line,
 * stores it with setArgs and passes a factory that makes a RecordingPanel. That panel writes each
 * setter call into a shared PanelScript and answers runModal and paths from it. Standard output
 * and error go to temporary files that contentOf reads back, so each test checks the printed text,
 * the order of configuration calls and how many panels were made.
 */
#include "chooser/Controller.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chooser/TestSupport.h"

namespace {

using choosertest::lowerHex;
using choosertest::upperHex;

// What the controller did to the panel, in order, and what the panel answers.
struct PanelScript {
  // One entry per panel call, such as "files yes" or "directory /tmp", so tests can compare the
  // whole sequence.
  std::vector<std::string> calls;
  OpenPanel::ModalResponse response = OpenPanel::kCancel;
  std::vector<std::string> paths;
  // Counts factory calls; it stays 0 when the controller rejects the argument count before making
  // a panel.
  int made = 0;
};

class RecordingPanel : public OpenPanel {
 public:
  explicit RecordingPanel(PanelScript& script) : _script(script) {}

  void setCanChooseFiles(bool flag) override { record("files", flag); }
  void setCanChooseDirectories(bool flag) override { record("folders", flag); }
  void setAllowsMultipleSelection(bool flag) override { record("multiple", flag); }
  void setCanCreateDirectories(bool flag) override { record("create", flag); }
  void setResolvesAliases(bool flag) override { record("resolve", flag); }
  void setShowsHiddenFiles(bool flag) override { record("hidden", flag); }
  void setTreatsFilePackagesAsDirectories(bool flag) override { record("packages", flag); }
  void setDirectory(const char* path) override {
    // A null path is recorded as "directory null", which is how tests see the controller leave the
    // panel's own default for a folder whose bytes are not UTF-8.
    _script.calls.push_back(path != nullptr ? std::string("directory ") + path : "directory null");
  }
  ModalResponse runModal() override {
    _script.calls.push_back("run");
    return _script.response;
  }
  std::vector<std::string> paths() const override { return _script.paths; }

 private:
  void record(const char* what, bool flag) {
    _script.calls.push_back(std::string(what) + (flag ? " yes" : " no"));
  }
  // The script must outlive the panel: tests read the calls from it after chooseAndPrint returns.
  PanelScript& _script;
};

struct Outcome {
  std::string out;
  std::string err;
};

std::string contentOf(std::FILE* file) {
  std::string text;
  // After the controller writes, the position is at the end, so rewinding is needed to read from
  // the start; the file is closed here, so each FILE* is read once.
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) {
    text += static_cast<char>(c);
  }
  std::fclose(file);
  return text;
}

// Runs the controller on "chooser" followed by `args` with a recording panel.
Outcome runController(std::vector<std::string> args, PanelScript& script) {
  // The program name makes the count the controller checks one more than the given arguments: six
  // arguments give 7.
  args.insert(args.begin(), "chooser");
  std::vector<char*> argv;
  for (std::string& arg : args) {
    // argv points into `args`, which lives only until this function returns, and setArgs keeps
    // those pointers, so setArgs runs again before every chooseAndPrint.
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Controller::setArgs(static_cast<int>(args.size()), argv.data());
  Controller::chooseAndPrint(
      [&script] {
        ++script.made;
        return std::make_unique<RecordingPanel>(script);
      },
      out, err);
  return {contentOf(out), contentOf(err)};
}

std::vector<std::string> args(const char* files, const char* folders, const char* multiple,
                              const char* create, const std::string& folderHex = "") {
  // Position 5 ("local only") is "x", which the controller ignores; an empty folderHex sends the
  // panel to the home folder.
  return {files, folders, multiple, create, "x", folderHex};
}

const std::string kUsageLine =
    "Usage: chooser <can select files> <can select folders> <enable multiselection> <can create "
    "dirs> <local only (ignored)> <starting folder (hex)> [<lang code>]\n";

TEST(ControllerTest, WrongArgumentCountPrintsTheUsageAndMakesNoPanel) {
  // Counts after the program name: none, one to five, eight and nine.
  for (int count : {0, 1, 2, 3, 4, 5, 8, 9}) {
    SCOPED_TRACE(count);
    PanelScript script;
    // `count` copies of "y" give argument counts of 1 to 6, 9 and 10, none of them the accepted 7
    // or 8.
    const Outcome outcome = runController(std::vector<std::string>(count, "y"), script);
    EXPECT_EQ(outcome.err, kUsageLine);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(script.made, 0);
  }
}

TEST(ControllerTest, SixOrSevenArgumentsConfigureThePanelInOrder) {
  for (bool withLanguage : {false, true}) {
    PanelScript script;
    // y, n, y, y read as files yes, folders no, multiple yes, create yes; resolve, hidden and
    // packages are set the same way by the controller on every run.
    std::vector<std::string> line = args("y", "n", "y", "y", lowerHex("/tmp"));
    if (withLanguage) {
      line.push_back("fr");
    }
    const Outcome outcome = runController(line, script);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(script.made, 1);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"files yes", "folders no", "multiple yes",
                                                      "create yes", "resolve yes", "hidden yes",
                                                      "packages no", "directory /tmp", "run"}));
  }
}

TEST(ControllerTest, FlagsReadOnlyTheirExactForms) {
  struct Reading {
    const char* text;
    bool files;     // positions 1 and 2: false only for n, N and 0
    bool multiple;  // positions 3 and 4: true only for y, Y and 1
  };
  // Near misses: other words, other case, spaces, empty.
  const Reading kReadings[] = {
      {"n", false, false},  {"N", false, false},   {"0", false, false},    {"y", true, true},
      {"Y", true, true},    {"1", true, true},     {"no", true, false},    {"No", true, false},
      {"yes", true, false}, {"true", true, false}, {"false", true, false}, {"", true, false},
      {" n", true, false},  {"y ", true, false},   {"nn", true, false},    {"00", true, false},
      {"11", true, false},  {"x", true, false},
  };
  for (const Reading& r : kReadings) {
    SCOPED_TRACE(std::string("\"") + r.text + "\"");
    PanelScript script;
    runController(args(r.text, r.text, r.text, r.text), script);
    // Stops this reading if the panel was not made, so the indexing below stays in range.
    ASSERT_GE(script.calls.size(), 4u);
    const char* files = r.files ? "files yes" : "files no";
    const char* folders = r.files ? "folders yes" : "folders no";
    const char* multiple = r.multiple ? "multiple yes" : "multiple no";
    const char* create = r.multiple ? "create yes" : "create no";
    EXPECT_EQ(script.calls[0], files);
    EXPECT_EQ(script.calls[1], folders);
    EXPECT_EQ(script.calls[2], multiple);
    EXPECT_EQ(script.calls[3], create);
  }
}

TEST(ControllerTest, FoldersOnlyWithMultipleSelectionFromTheUsualLine) {
  PanelScript script;
  // The empty folder text has length 0, so the panel opens in the home folder.
  runController({"n", "y", "y", "n", "x", ""}, script);
  EXPECT_EQ(script.calls,
            (std::vector<std::string>{"files no", "folders yes", "multiple yes", "create no",
                                      "resolve yes", "hidden yes", "packages no",
                                      std::string("directory ") + g_get_home_dir(), "run"}));
}

TEST(ControllerTest, StartingFolderDecodesOrFallsBackToHome) {
  // longest is 8138 bytes, 16276 hex digits, which exactly fills the work buffer; one byte more
  // gives 8139 pairs, so the decoder returns 0 and the controller falls back to home.
  const std::string home = std::string("directory ") + g_get_home_dir();
  // The longest path that fits the work buffer, and one byte more.
  const std::string longest = "/" + std::string(Controller::kWorkBufferSize - 1, 'a');
  struct Start {
    std::string hex;
    std::string directory;
  };
  // Bad inputs: empty, odd lengths, a non-hexadecimal digit anywhere, too
  // long for the work buffer.
  const Start kStarts[] = {
      {lowerHex("/tmp/dir one"), "directory /tmp/dir one"},
      {upperHex("/tmp/dir one"), "directory /tmp/dir one"},
      {lowerHex("/tmp/caf\xc3\xa9"), "directory /tmp/caf\xc3\xa9"},
      {"", home},
      {"2F746D7", home},
      {"2", home},
      {"2F746D702", home},
      {"2G746D70", home},
      {"2F746D7G", home},
      {"2F 46D70", home},
      {upperHex(longest), "directory " + longest},
      {upperHex(longest + "a"), home},
      // A zero byte ends the path.
      {upperHex(std::string("/tmp\0/etc", 9)), "directory /tmp"},
      // Bytes that are not UTF-8: no folder, the panel's own default.
      {upperHex("/tmp/\xff\xfe"), "directory null"},
      {upperHex("/tmp/\xc3"), "directory null"},
  };
  for (const Start& s : kStarts) {
    SCOPED_TRACE(s.hex.substr(0, 40));
    PanelScript script;
    runController(args("y", "y", "n", "n", s.hex), script);
    ASSERT_EQ(script.calls.size(), 9u);
    // Index 7 is setDirectory, after the four flags and the three fixed settings.
    EXPECT_EQ(script.calls[7], s.directory);
  }
}

TEST(ControllerTest, ConfirmedPathsPrintAsUpperCaseHexInPanelOrder) {
  PanelScript script;
  script.response = OpenPanel::kOK;
  // Printed in the panel's order, unsorted; for example "/z" gives 2F7A.
  script.paths = {"/tmp/b.txt", "/tmp/a folder", "/tmp/caf\xc3\xa9", "/z"};
  const Outcome outcome = runController(args("y", "y", "y", "n"), script);
  EXPECT_EQ(outcome.out,
            "2F746D702F622E747874\n"
            "2F746D702F6120666F6C646572\n"
            "2F746D702F636166C3A9\n"
            "2F7A\n");
  EXPECT_EQ(outcome.err, "");
}

TEST(ControllerTest, PathsLongerThanHalfTheWorkBufferAreLeftOut) {
  // 4069 bytes encode to 8138 digits, the work buffer size; 4070 bytes need 8140 digits and are
  // skipped, while the paths after them still print.
  const std::string longest = "/" + std::string(Controller::kWorkBufferSize / 2 - 1, 'x');
  ASSERT_EQ(longest.size(), 4069u);
  PanelScript script;
  script.response = OpenPanel::kOK;
  script.paths = {"/a", longest + "y", longest, longest + "yy", "/b"};
  const Outcome outcome = runController(args("y", "n", "y", "n"), script);
  EXPECT_EQ(outcome.out, "2F61\n" + upperHex(longest) + "\n2F62\n");
  EXPECT_EQ(outcome.err, "");
}

TEST(ControllerTest, CancelPrintsNothing) {
  PanelScript script;
  script.response = OpenPanel::kCancel;
  // A path is set, but runModal answers kCancel, so nothing may be printed.
  script.paths = {"/tmp/a"};
  const Outcome outcome = runController(args("y", "n", "n", "n"), script);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(script.made, 1);
}

}  // namespace
