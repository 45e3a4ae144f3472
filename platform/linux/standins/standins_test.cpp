// Runs the real stand-ins, builders, publishing command and local server as
// child processes, each test in a fresh sandbox root.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BASE/basestd/src/testing/kxtest.h"
#include "platform/linux/standins/standins_testing.h"

namespace {

namespace fs = std::filesystem;
using kxstandins::JournalEntry;
using kxstandins::ProcessResult;
using kxstandins::Sandbox;
using kxtest::readFile;
using kxtest::writeFile;

// Property list handed to launchctl; the label the service is known by comes from its file name
// without ".plist", which is why kLabel matches it.
const char kPlist[] = "/Library/LaunchDaemons/com.kxagent.plist";
const char kLabel[] = "com.kxagent";

// Device and mount point out of attach output, read the way the updater reads
// it: every line split at each TAB, fields trimmed, the last field holding
// "/dev/" is the device and the last holding "/Volumes/" the mount point.
struct Attachment {
  // Empty when no field of any line held "/dev/"; a later line's field replaces an earlier one's.
  std::string device;
  std::string mountpoint;
};

// Strips blanks, TABs and line ends at both ends; text made only of them gives "". For example
// "/dev/disk2          " gives "/dev/disk2".
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Traced on the two-line attach output: line one splits into "/dev/disk2   ",
// "GUID_partition_scheme   " and "", setting the device to /dev/disk2; line two's first field sets
// it to /dev/disk2s1 and its third sets the mount point, so the partition wins over the whole
// disk.
Attachment parseAttach(const std::string& output) {
  Attachment result;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    size_t start = 0;
    while (true) {
      const size_t tab = line.find('\t', start);
      // With no further TAB the length is npos and substr takes the rest of the line; otherwise
      // tab - start is the field's length.
      const std::string field = line.substr(start, tab == std::string::npos ? tab : tab - start);
      if (field.find("/dev/") != std::string::npos) {
        result.device = trimmed(field);
      }
      if (field.find("/Volumes/") != std::string::npos) {
        result.mountpoint = trimmed(field);
      }
      // Tested after the current field is handled, so the last field of a line is also checked,
      // and a trailing TAB yields one more, empty field.
      if (tab == std::string::npos) {
        break;
      }
      start = tab + 1;
    }
  }
  return result;
}

// `text` as one word for sh: in single quotes, each quote written '\''.
std::string shellWord(const std::string& text) {
  // For example it's becomes 'it'\''s': close the quote, add an escaped quote, reopen. An empty
  // text gives '', still one word.
  std::string word = "'";
  for (char c : text) {
    word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return word + "'";
}

// Everything below `root` except the stand-ins' own state: relative path to
// "dir", "link:<target>" or "file:<mode>:<content>".
std::map<std::string, std::string> snapshot(const std::string& root) {
  // A root that does not exist yet gives an empty map, not an error.
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) {
    return tree;
  }
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Only the top-level state folder is skipped, and nothing inside it is visited, so the journal
    // each tool call appends to does not make two snapshots differ.
    if (relative == ".standin") {
      it.disable_recursion_pending();
      continue;
    }
    // Checked before is_directory, which follows links; a link is recorded by its target and is
    // not descended into, as the iterator does not follow directory links by default.
    if (it->is_symlink()) {
      tree[relative] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative] = "dir";
    } else {
      // Permission bits as a decimal number plus the whole content, so a changed mode or a changed
      // byte both alter the entry.
      tree[relative] = "file:" + std::to_string(static_cast<int>(it->status().permissions())) +
                       ":" + readFile(it->path().string());
    }
  }
  return tree;
}

// Names in `dir` that start with `prefix` (leftover work folders).
std::vector<std::string> entriesStartingWith(const std::string& dir, const std::string& prefix) {
  // Empty when `dir` is missing or not a folder; rfind(prefix, 0) == 0 is a starts-with test, and
  // an empty prefix matches every name.
  std::vector<std::string> names;
  if (fs::is_directory(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) {
        names.push_back(name);
      }
    }
  }
  return names;
}

// A named way to write a bad file at a path.
using DamageCase = std::pair<std::string, std::function<void(const std::string&)>>;

// Damaged copies of the archive bytes `good`: the faults a download or a disk
// can bring.
std::vector<DamageCase> damagedCopiesOf(const std::string& good) {
  // Each writer holds its own copy of `good`, so the cases can be run after the caller's string is
  // gone.
  return {
      {"truncated",
       [good](const std::string& p) { writeFile(p, good.substr(0, good.size() / 2)); }},
      {"one byte altered",
       [good](const std::string& p) {
         std::string bad = good;
         // XOR with 0x55 flips four bits, so the middle byte is certain to differ from the
         // original.
         bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x55);
         writeFile(p, bad);
       }},
      {"trailing garbage", [good](const std::string& p) { writeFile(p, good + "garbage"); }},
      {"empty file", [](const std::string& p) { writeFile(p, ""); }},
      {"not an archive", [](const std::string& p) { writeFile(p, "hello\n"); }},
  };
}

// Each test gets a fresh temporary folder from TempDirTest and a Sandbox rooted at its "root"
// subfolder; tool() runs a named tool inside that sandbox.
class StandinsTest : public kxtest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The base SetUp runs first because path() needs the temporary folder it creates.
    sandbox_ = std::make_unique<Sandbox>(path("root"));
  }

  void TearDown() override {
    // Services are killed before the base TearDown, so a daemon a test loaded and left running,
    // even after a failed ASSERT ended the test early, is stopped.
    sandbox_->killServices();
    TempDirTest::TearDown();
  }

  ProcessResult tool(const std::string& name, const std::vector<std::string>& args) {
    return sandbox_->tool(name, args);
  }

  // Builds a package in the test's folder; the test fails if that fails.
  std::string package(const std::string& version, const std::string& name = "setup.pkg",
                      const std::vector<std::string>& options = {}) {
    // EXPECT rather than ASSERT, so the path is returned and the test goes on, with the failure
    // and the tool's output reported.
    const std::string output = path(name);
    const ProcessResult made = kxstandins::makePackage(version, output, options);
    EXPECT_EQ(made.exitCode(), 0) << made.describe();
    return output;
  }

  std::string image(const std::string& pkg, const std::string& name = "setup.dmg",
                    const std::vector<std::string>& options = {}) {
    const std::string output = path(name);
    const ProcessResult made = kxstandins::makeImage(pkg, output, options);
    EXPECT_EQ(made.exitCode(), 0) << made.describe();
    return output;
  }

  void install(const std::string& pkg) {
    // An ASSERT in a helper returns only from the helper; the calling test continues after a
    // failed install.
    const ProcessResult installed = tool("installer", {"-pkg", pkg, "-target", "/"});
    ASSERT_EQ(installed.exitCode(), 0) << installed.describe();
  }

  // gzip-compressed tar of the entries `names` of folder `dir`.
  void tarGz(const std::string& dir, const std::vector<std::string>& names,
             const std::string& output) {
    // "--" ends tar's options, so a name starting with "-" is read as an entry name.
    std::vector<std::string> argv{"tar", "-C", dir, "-czf", output, "--"};
    argv.insert(argv.end(), names.begin(), names.end());
    const ProcessResult packed = kxstandins::run(argv);
    ASSERT_EQ(packed.exitCode(), 0) << packed.describe();
  }

  // Built in SetUp, once the test's folder exists, and used by TearDown.
  std::unique_ptr<Sandbox> sandbox_;
};

// --- hdiutil -------------------------------------------------------------

TEST_F(StandinsTest, AttachPrintsDiskAndPartitionLinesAndMountsTheVolume) {
  const std::string pkg = package("1.2.3.4");
  const std::string dmg = image(pkg);

  const ProcessResult attached = tool("hdiutil", {"attach", dmg, "-nobrowse"});

  ASSERT_EQ(attached.exitCode(), 0) << attached.describe();
  const std::string mountpoint = sandbox_->volumesDir() + "/KX Agent";
  // The whole-disk line ends in a TAB and an empty field; only the partition line carries the
  // mount point, as its third field.
  EXPECT_EQ(attached.out,
            "/dev/disk2          \tGUID_partition_scheme           \t\n"
            "/dev/disk2s1        \tApple_HFS                       \t" +
                mountpoint + "\n");
  const Attachment parsed = parseAttach(attached.out);
  EXPECT_EQ(parsed.device, "/dev/disk2s1");
  EXPECT_EQ(parsed.mountpoint, mountpoint);
  EXPECT_EQ(readFile(parsed.mountpoint + "/setup.pkg"), readFile(pkg));

  // Detaching by the partition device parsed from the output, as the updater would.
  const ProcessResult detached = tool("hdiutil", {"detach", parsed.device});
  EXPECT_EQ(detached.exitCode(), 0) << detached.describe();
  EXPECT_EQ(detached.out, "\"disk2\" ejected.\n");
  EXPECT_FALSE(fs::exists(mountpoint));
  EXPECT_TRUE(fs::is_empty(sandbox_->volumesDir()));
  // The same device a second time is no longer attached and gives exit status 1.
  EXPECT_EQ(tool("hdiutil", {"detach", parsed.device}).exitCode(), 1);
}

TEST_F(StandinsTest, AttachNamesThePackageAfterTheImageAndHonoursTheVolumeName) {
  // The volume name holds a blank and a "$", which must reach the mount point verbatim; the
  // package inside takes the image's base name with ".pkg".
  const std::string dmg = image(package("1.2.3.4"), "Fernview.dmg", {"--volume", "Fern $view"});

  const ProcessResult attached = tool("hdiutil", {"attach", dmg, "-nobrowse"});

  ASSERT_EQ(attached.exitCode(), 0) << attached.describe();
  const Attachment parsed = parseAttach(attached.out);
  EXPECT_EQ(parsed.mountpoint, sandbox_->volumesDir() + "/Fern $view");
  EXPECT_TRUE(fs::is_regular_file(parsed.mountpoint + "/Fernview.pkg"));
}

TEST_F(StandinsTest, EachAttachGetsItsOwnDiskAndMountPointUntilDetached) {
  const std::string dmg = image(package("1.2.3.4"));
  const std::string volumes = sandbox_->volumesDir();

  // Without and with -nobrowse are both accepted; the second attach gets the next disk number, 3,
  // and the mount point name with " 1" appended, because the first is still in use.
  const Attachment first = parseAttach(tool("hdiutil", {"attach", dmg}).out);
  const Attachment second = parseAttach(tool("hdiutil", {"attach", dmg, "-nobrowse"}).out);
  EXPECT_EQ(first.device, "/dev/disk2s1");
  EXPECT_EQ(first.mountpoint, volumes + "/KX Agent");
  EXPECT_EQ(second.device, "/dev/disk3s1");
  EXPECT_EQ(second.mountpoint, volumes + "/KX Agent 1");

  // The whole disk's name detaches as well as its partition's.
  ASSERT_EQ(tool("hdiutil", {"detach", "/dev/disk2"}).exitCode(), 0);
  EXPECT_FALSE(fs::exists(first.mountpoint));
  EXPECT_TRUE(fs::exists(second.mountpoint + "/setup.pkg"));

  // A freed disk number and mount point are given out again.
  const Attachment third = parseAttach(tool("hdiutil", {"attach", dmg}).out);
  EXPECT_EQ(third.device, "/dev/disk2s1");
  EXPECT_EQ(third.mountpoint, volumes + "/KX Agent");

  // So do the mount point and the bare disk name.
  EXPECT_EQ(tool("hdiutil", {"detach", second.mountpoint}).exitCode(), 0);
  // The bare "disk2s1" without "/dev/", with -force, is accepted as well.
  EXPECT_EQ(tool("hdiutil", {"detach", "disk2s1", "-force"}).exitCode(), 0);
  EXPECT_TRUE(fs::is_empty(volumes));
  // The devices state folder tracks what is attached, so it is empty once every disk is detached.
  EXPECT_TRUE(fs::is_empty(sandbox_->statePath("devices")));
}

TEST_F(StandinsTest, HdiutilRefusesBadCommandLinesAndUnknownDevices) {
  const std::string dmg = image(package("1.2.3.4"));
  const std::vector<std::vector<std::string>> cases = {
      {},                                  // no verb
      {"info"},                            // verb it does not know
      {"attach"},                          // no image
      {"attach", dmg, "-mountpoint"},      // option it does not know
      {"attach", dmg, dmg},                // two images
      {"detach"},                          // no device
      {"detach", "/dev/disk2s1"},          // nothing attached
      {"detach", "/dev/disk2s2"},          // no such partition
      {"detach", "/dev/sda"},              // not a disk of ours
      {"detach", sandbox_->volumesDir()},  // not a mount point
  };
  for (const auto& args : cases) {
    // Each case must fail with 1 and print nothing to standard output, so a caller parsing the
    // output finds no device.
    const ProcessResult result = tool("hdiutil", args);
    EXPECT_EQ(result.exitCode(), 1) << ::testing::PrintToString(args) << result.describe();
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(StandinsTest, DamagedImagesExitWithOneAndAttachNothing) {
  // More than 100 bytes, so halving it and altering its middle byte make a real change.
  const std::string good = readFile(image(package("1.2.3.4")));
  ASSERT_GT(good.size(), 100u);
  // Each case writes a bad image at the given path.
  std::vector<DamageCase> cases = damagedCopiesOf(good);
  // These build archives with the wrong layout; "missing file" writes nothing, so the path does
  // not exist. The lambdas capture by reference and run only inside this test.
  const std::vector<DamageCase> malformed = {
      {"missing file", [&](const std::string&) {}},
      {"two folders at the top",
       [&](const std::string& p) {
         fs::create_directories(path("two/A"));
         fs::create_directories(path("two/B"));
         tarGz(path("two"), {"A", "B"}, p);
       }},
      {"a file at the top",
       [&](const std::string& p) {
         fs::create_directories(path("file"));
         writeFile(path("file/KX Agent"), "x");
         tarGz(path("file"), {"KX Agent"}, p);
       }},
      {"a link inside the volume",
       [&](const std::string& p) {
         fs::create_directories(path("link/KX Agent"));
         fs::create_symlink("/etc/passwd", path("link/KX Agent/setup.pkg"));
         tarGz(path("link"), {"KX Agent"}, p);
       }},
      {"a link as the volume",
       [&](const std::string& p) {
         fs::create_directories(path("vlink/real"));
         fs::create_directory_symlink("/etc", path("vlink/KX Agent"));
         tarGz(path("vlink"), {"KX Agent"}, p);
       }},
      {"a TAB in the volume name",
       [&](const std::string& p) {
         fs::create_directories(path("tab/KX\tAgent"));
         tarGz(path("tab"), {"KX\tAgent"}, p);
       }},
      {"a newline in the volume name",
       [&](const std::string& p) {
         fs::create_directories(path("nl/KX\nAgent"));
         tarGz(path("nl"), {"KX\nAgent"}, p);
       }},
      {"a blank at the end of the volume name",
       [&](const std::string& p) {
         fs::create_directories(path("blank/KX Agent "));
         tarGz(path("blank"), {"KX Agent "}, p);
       }},
  };
  cases.insert(cases.end(), malformed.begin(), malformed.end());
  for (size_t i = 0; i < cases.size(); ++i) {
    // A separate file per case, so one case's leftovers never become another's input.
    const std::string bad = path("bad" + std::to_string(i) + ".dmg");
    cases[i].second(bad);

    const ProcessResult attached = tool("hdiutil", {"attach", bad, "-nobrowse"});

    EXPECT_EQ(attached.exitCode(), 1) << cases[i].first << "\n" << attached.describe();
    EXPECT_EQ(attached.out, "") << cases[i].first;
    // Asserted so that back() below has an entry to read; the failed call itself must be
    // journalled with status 1.
    ASSERT_FALSE(sandbox_->journal().empty());
    EXPECT_EQ(sandbox_->journal().back().exitStatus, 1) << cases[i].first;
    // The volumes folder may not exist yet, as nothing was ever attached in this test.
    EXPECT_TRUE(!fs::exists(sandbox_->volumesDir()) || fs::is_empty(sandbox_->volumesDir()))
        << cases[i].first;
    // No disk entry and no "attach." work folder may be left after a failed attach.
    EXPECT_EQ(entriesStartingWith(sandbox_->statePath("devices"), "disk").size(), 0u)
        << cases[i].first;
    EXPECT_EQ(entriesStartingWith(sandbox_->statePath(""), "attach.").size(), 0u) << cases[i].first;
  }
}

TEST_F(StandinsTest, SandboxRootsThatWouldBreakTheAttachOutputAreRefused) {
  // "/" and "/tmp/.." resolve to the host's root; the others would make the attach output's
  // "/dev/", TAB or line splitting misread the mount point.
  const std::vector<std::string> roots = {
      "/",                  // the host's own folders
      "/tmp/..",            // the same, spelled otherwise
      path("dev/x"),        // a "/dev/" component reads as a device
      path("tab\there"),    // a TAB splits the mount point field
      path("line\nbreak"),  // a newline splits the output line
  };
  for (const std::string& root : roots) {
    // A refused root fails before the verb is even looked at.
    const ProcessResult refused =
        kxstandins::run({kxstandins::standinsDir() + "/hdiutil", "detach", "/dev/disk2"},
                        {{"KX_STANDIN_ROOT", root}});
    EXPECT_EQ(refused.exitCode(), 1) << ::testing::PrintToString(root) << refused.describe();
    // rfind(..., 0) == 0 checks that stderr starts with the message.
    EXPECT_EQ(refused.err.rfind("stand-in: unusable sandbox root: ", 0), 0u) << refused.err;
    // Only roots inside the test's folder are checked for absence; "/" and "/tmp/.." exist anyway.
    // A refused root must not be created.
    if (root.rfind(dir_, 0) == 0) {
      EXPECT_FALSE(fs::exists(root)) << ::testing::PrintToString(root);
    }
  }
}

// --- installer -----------------------------------------------------------

TEST_F(StandinsTest, InstallerLaysThePayloadOverTheRootAndRecordsTheVersion) {
  const std::string first = package("1.0.0.0", "first.pkg");
  const ProcessResult installed = tool("installer", {"-pkg", first, "-target", "/"});
  ASSERT_EQ(installed.exitCode(), 0) << installed.describe();
  // The package name line shows the identifier recorded in the package, com.kxagent.pkg by
  // default.
  EXPECT_EQ(installed.out,
            "installer: Package name is com.kxagent.pkg\n"
            "installer: Installing at base path /\n"
            "installer: The install was successful.\n");
  EXPECT_EQ(sandbox_->installedVersion(), "1.0.0.0");
  const std::string agent = path("root/Library/Application Support/KX/agent");
  EXPECT_EQ(readFile(agent + "/kxagent.txt"), "KX agent 1.0.0.0\n");

  // A package with its own payload, options the other way round.
  fs::create_directories(path("payload/Library/Application Support/KX/bin"));
  writeFile(path("payload/Library/Application Support/KX/bin/kxagent"), "#!/bin/sh\n");
  // owner_all plus read and execute for group and others is mode 0755, checked after the install.
  fs::permissions(path("payload/Library/Application Support/KX/bin/kxagent"),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec);
  const std::string second = package(
      "2.0.10.3", "second.pkg", {"--identifier", "com.kxagent.next", "--payload", path("payload")});
  // Options in the opposite order plus -verbose must be accepted.
  const ProcessResult upgraded = tool("installer", {"-target", "/", "-pkg", second, "-verbose"});
  ASSERT_EQ(upgraded.exitCode(), 0) << upgraded.describe();
  EXPECT_NE(upgraded.out.find("Package name is com.kxagent.next\n"), std::string::npos);
  EXPECT_EQ(sandbox_->installedVersion(), "2.0.10.3");
  const std::string binary = path("root/Library/Application Support/KX/bin/kxagent");
  EXPECT_EQ(readFile(binary), "#!/bin/sh\n");
  // Masked with perms::all so only the permission bits are compared; the installed file keeps the
  // payload's 0755.
  EXPECT_EQ(fs::status(binary).permissions() & fs::perms::all, fs::perms(0755));
  // Files of the earlier payload stay, as a package install only adds.
  EXPECT_TRUE(fs::exists(agent + "/kxagent.txt"));

  // The journal records each call's tool, exit status and arguments exactly as given.
  EXPECT_EQ(sandbox_->journal(), (std::vector<JournalEntry>{
                                     {"installer", 0, {"-pkg", first, "-target", "/"}},
                                     {"installer", 0, {"-target", "/", "-pkg", second, "-verbose"}},
                                 }));
}

TEST_F(StandinsTest, DamagedPackagesFailAndLeaveTheSandboxAsItWas) {
  // Installing first makes the root hold a real tree, so the comparison after each bad install has
  // something to differ from.
  install(package("1.0.0.0", "installed.pkg"));
  const std::string good = readFile(package("2.0.0.0"));
  // Every failed install must leave this exact tree, content and modes included.
  const auto before = snapshot(sandbox_->root());
  ASSERT_FALSE(before.empty());

  // Unpacks the good package into a folder, lets `change` alter it, and
  // packs it again, with a fresh Manifest when `remanifest` is set.
  auto repacked = [&](const std::string& name, bool remanifest,
                      const std::function<void(const std::string&)>& change) {
    // The returned writer copies name, remanifest and change, so it stays valid after repacked
    // returns; it unpacks path("setup.pkg"), the good package built above under its default name.
    return [=](const std::string& p) {
      const std::string dir = path("repack-" + name);
      fs::create_directories(dir);
      // An ASSERT here returns only from the writer; the installer then runs on a missing or
      // partial file.
      ASSERT_EQ(kxstandins::run({"tar", "-C", dir, "-xzf", path("setup.pkg")}).exitCode(), 0);
      change(dir);
      if (remanifest) {
        const ProcessResult listed =
            kxstandins::run({"sh", "-c",
                             "cd \"$1\" && find PackageInfo payload -type f | sort | "
                             "xargs -d '\\n' sha256sum > Manifest",
                             "sh", dir});
        ASSERT_EQ(listed.exitCode(), 0) << listed.describe();
      }
      std::vector<std::string> top;
      // Every top-level entry is packed again, including any a change added.
      for (const auto& entry : fs::directory_iterator(dir)) {
        top.push_back(entry.path().filename().string());
      }
      tarGz(dir, top, p);
    };
  };
  const std::string kxPayload = "/payload/Library/Application Support/KX/agent";
  std::vector<DamageCase> cases = damagedCopiesOf(good);
  // Cases without a fresh Manifest leave it stale or absent, so the digest check must catch them;
  // those with one pass it, so the version, identifier, layout, link and state checks must.
  const std::vector<DamageCase> malformed = {
      {"payload changed after its digest",
       repacked("changed", false,
                [&](const std::string& d) { writeFile(d + kxPayload + "/kxagent.txt", "evil"); })},
      {"payload file the Manifest does not list",
       repacked("extra", false,
                [&](const std::string& d) { writeFile(d + kxPayload + "/extra", "x"); })},
      {"Manifest lists a missing file",
       repacked("missing", false,
                [&](const std::string& d) { fs::remove(d + kxPayload + "/kxagent.txt"); })},
      {"no PackageInfo",
       repacked("noinfo", true, [&](const std::string& d) { fs::remove(d + "/PackageInfo"); })},
      {"no Manifest",
       repacked("nomanifest", false, [&](const std::string& d) { fs::remove(d + "/Manifest"); })},
      {"bad version", repacked("version", true,
                               [&](const std::string& d) {
                                 writeFile(d + "/PackageInfo",
                                           "identifier=com.kxagent.pkg\nversion=2.0\n");
                               })},
      {"identifier with a slash", repacked("identifier", true,
                                           [&](const std::string& d) {
                                             writeFile(d + "/PackageInfo",
                                                       "identifier=../x\nversion=2.0.0.0\n");
                                           })},
      {"unexpected entry at the top", repacked("top", true,
                                               [&](const std::string& d) {
                                                 fs::create_directories(d + "/scripts");
                                                 writeFile(d + "/scripts/postinstall",
                                                           "#!/bin/sh\n");
                                               })},
      {"a link in the payload", repacked("link", true,
                                         [&](const std::string& d) {
                                           // The link points to path("outside"), which must still
                                           // not exist after all cases.
                                           fs::create_directory_symlink(path("outside"),
                                                                        d + "/payload/escape");
                                         })},
      {"payload over the stand-ins' state",
       repacked("state", true,
                [&](const std::string& d) {
                  fs::create_directories(d + "/payload/.standin");
                  writeFile(d + "/payload/.standin/journal", "forged\n");
                })},
  };
  cases.insert(cases.end(), malformed.begin(), malformed.end());
  // Each case, though failing, must add exactly one journal entry, checked after the loop.
  const size_t journalBefore = sandbox_->journal().size();
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string bad = path("bad" + std::to_string(i) + ".pkg");
    cases[i].second(bad);

    const ProcessResult installed = tool("installer", {"-pkg", bad, "-target", "/"});

    EXPECT_EQ(installed.exitCode(), 1) << cases[i].first << "\n" << installed.describe();
    ASSERT_FALSE(sandbox_->journal().empty());
    EXPECT_EQ(sandbox_->journal().back().exitStatus, 1) << cases[i].first;
    EXPECT_EQ(snapshot(sandbox_->root()), before) << cases[i].first;
    // No "install." work folder may be left behind.
    EXPECT_EQ(entriesStartingWith(sandbox_->statePath(""), "install.").size(), 0u)
        << cases[i].first;
  }
  EXPECT_FALSE(fs::exists(path("outside")));
  EXPECT_EQ(sandbox_->journal().size(), journalBefore + cases.size());
}

TEST_F(StandinsTest, InstallerRefusesBadCommandLines) {
  const std::string pkg = package("1.2.3.4");
  const std::vector<std::vector<std::string>> cases = {
      {},                                                // nothing
      {"-pkg", pkg},                                     // no target
      {"-target", "/"},                                  // no package
      {"-pkg"},                                          // option without its value
      {"-pkg", pkg, "-target", "/Volumes/Other"},        // a target other than the root
      {"-pkg", path("missing.pkg"), "-target", "/"},     // no such package
      {"-pkg", dir_, "-target", "/"},                    // a folder
      {"-pkg", pkg, "-target", "/", "-allowUntrusted"},  // option it does not know
      {"-pkg", pkg, "-target", "/", pkg},                // stray argument
  };
  for (const auto& args : cases) {
    const ProcessResult result = tool("installer", args);
    EXPECT_EQ(result.exitCode(), 1) << ::testing::PrintToString(args) << result.describe();
  }
  // Nothing was installed before, so an empty version shows that no bad command line installed
  // anything.
  EXPECT_EQ(sandbox_->installedVersion(), "");
}

// --- launchctl -----------------------------------------------------------

TEST_F(StandinsTest, LoadStartsARealDaemonAndUnloadStopsIt) {
  // Installed first, so the daemon has a version to report.
  install(package("1.2.3.4"));

  // Unloading what was never loaded fails with 1.
  EXPECT_EQ(tool("launchctl", {"unload", kPlist}).exitCode(), 1);  // not loaded yet

  const ProcessResult loaded = tool("launchctl", {"load", kPlist});
  ASSERT_EQ(loaded.exitCode(), 0) << loaded.describe();
  const pid_t pid = sandbox_->servicePid(kLabel);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(kxstandins::processRunning(pid));
  // Not const, since map operator[] is used to read the keys.
  auto status = sandbox_->serviceStatus(kLabel);
  EXPECT_EQ(status["state"], "running");
  EXPECT_EQ(status["label"], kLabel);
  EXPECT_EQ(status["version"], "1.2.3.4");
  EXPECT_EQ(status["pid"], std::to_string(pid));

  // Loading an already loaded service fails and keeps the same process.
  EXPECT_EQ(tool("launchctl", {"load", "-w", kPlist}).exitCode(), 1);  // already loaded
  EXPECT_EQ(sandbox_->servicePid(kLabel), pid);
  // One header line, then the PID, last exit status 0 and label, TAB-separated.
  EXPECT_EQ(tool("launchctl", {"list"}).out,
            "PID\tStatus\tLabel\n" + std::to_string(pid) + "\t0\t" + kLabel + "\n");

  const ProcessResult unloaded = tool("launchctl", {"unload", kPlist});
  ASSERT_EQ(unloaded.exitCode(), 0) << unloaded.describe();
  EXPECT_FALSE(kxstandins::processRunning(pid));
  EXPECT_EQ(sandbox_->serviceStatus(kLabel)["state"], "stopped");
  // After unload the service has no process, reported as pid 0.
  EXPECT_EQ(sandbox_->servicePid(kLabel), 0);
  EXPECT_EQ(tool("launchctl", {"unload", kPlist}).exitCode(), 1);  // no longer loaded

  // Loaded again, a new daemon reports what is installed by then.
  install(package("1.2.4.0", "next.pkg"));
  ASSERT_EQ(tool("launchctl", {"load", kPlist}).exitCode(), 0);
  const pid_t again = sandbox_->servicePid(kLabel);
  EXPECT_TRUE(kxstandins::processRunning(again));
  EXPECT_NE(again, pid);
  EXPECT_EQ(sandbox_->serviceStatus(kLabel)["version"], "1.2.4.0");
  EXPECT_EQ(tool("launchctl", {"unload", kPlist}).exitCode(), 0);
  EXPECT_FALSE(kxstandins::processRunning(again));
}

TEST_F(StandinsTest, DaemonOfAnEmptySandboxRunsWithoutVersion) {
  // Nothing installed, so the daemon reports the version "none".
  ASSERT_EQ(tool("launchctl", {"load", kPlist}).exitCode(), 0);
  EXPECT_EQ(sandbox_->serviceStatus(kLabel)["version"], "none");
  EXPECT_EQ(tool("launchctl", {"unload", kPlist}).exitCode(), 0);
}

TEST_F(StandinsTest, LaunchctlRefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {},                                                   // no verb
      {"start", kLabel},                                    // verb it does not know
      {"load"},                                             // no property list
      {"load", kPlist, kPlist},                             // two property lists
      {"load", "-x", kPlist},                               // option it does not know
      {"load", "/Library/LaunchDaemons/.plist"},            // empty label
      {"load", "/Library/LaunchDaemons/com kx.plist"},      // blank in the label
      {"load", "/Library/LaunchDaemons/$(touch x).plist"},  // shell text in the label
      {"list", "extra"},                                    // list takes nothing
  };
  for (const auto& args : cases) {
    const ProcessResult result = tool("launchctl", args);
    EXPECT_EQ(result.exitCode(), 1) << ::testing::PrintToString(args) << result.describe();
  }
  // An empty prefix matches every name, so no refused load may leave any record; a missing folder
  // also passes.
  EXPECT_TRUE(entriesStartingWith(sandbox_->statePath("launchd"), "").empty());
}

// --- the tools together, as an update run starts them ----------------------

TEST_F(StandinsTest, AnUpdateFromADiskImageRunsEachToolInTurn) {
  const std::string old = package("1.0.0.0", "old.pkg");
  install(old);
  ASSERT_EQ(tool("launchctl", {"load", kPlist}).exitCode(), 0);
  const pid_t oldDaemon = sandbox_->servicePid(kLabel);
  // The folder name holds a blank, "$HOME", both quotes and ";", so the shell command below works
  // only if shellWord makes the path one word.
  const std::string downloads = path("tmp dir $HOME 'q' \"d\" ;x");
  fs::create_directories(downloads);
  const std::string dmg = downloads + "/setup.dmg";
  // makeImage is called directly, not image(), to place the image in this folder.
  ASSERT_EQ(kxstandins::makeImage(package("2.0.0.0"), dmg).exitCode(), 0);

  // The attach goes through sh with the image path quoted as one word.
  const ProcessResult attached = kxstandins::run(
      {"sh", "-c", "hdiutil attach " + shellWord(dmg) + " -nobrowse"}, sandbox_->env());
  ASSERT_EQ(attached.exitCode(), 0) << attached.describe();
  const Attachment volume = parseAttach(attached.out);
  const std::string pkgPath = volume.mountpoint + "/setup.pkg";
  // Unload, install from the mounted volume, detach, load: the order an update runs them. Results
  // are checked only after all four ran.
  const ProcessResult stopped = tool("launchctl", {"unload", kPlist});
  const ProcessResult installed = tool("installer", {"-target", "/", "-pkg", pkgPath});
  const ProcessResult detached = tool("hdiutil", {"detach", volume.device});
  const ProcessResult started = tool("launchctl", {"load", kPlist});

  EXPECT_EQ(stopped.exitCode(), 0) << stopped.describe();
  EXPECT_EQ(installed.exitCode(), 0) << installed.describe();
  EXPECT_EQ(detached.exitCode(), 0) << detached.describe();
  EXPECT_EQ(started.exitCode(), 0) << started.describe();
  EXPECT_FALSE(kxstandins::processRunning(oldDaemon));
  EXPECT_TRUE(kxstandins::processRunning(sandbox_->servicePid(kLabel)));
  EXPECT_EQ(sandbox_->serviceStatus(kLabel)["version"], "2.0.0.0");
  EXPECT_EQ(sandbox_->installedVersion(), "2.0.0.0");
  EXPECT_FALSE(fs::exists(volume.mountpoint));
  // The attach made through sh is journalled with the path unquoted, showing it arrived as a
  // single argument.
  EXPECT_EQ(sandbox_->journal(), (std::vector<JournalEntry>{
                                     {"installer", 0, {"-pkg", old, "-target", "/"}},
                                     {"launchctl", 0, {"load", kPlist}},
                                     {"hdiutil", 0, {"attach", dmg, "-nobrowse"}},
                                     {"launchctl", 0, {"unload", kPlist}},
                                     {"installer", 0, {"-target", "/", "-pkg", pkgPath}},
                                     {"hdiutil", 0, {"detach", "/dev/disk2s1"}},
                                     {"launchctl", 0, {"load", kPlist}},
                                 }));
}

TEST_F(StandinsTest, PathsWithShellCharactersArriveUnchangedAndAreNeverRun) {
  const std::string pkg = package("3.1.4.1");
  const std::string dmg = image(pkg);
  const std::vector<std::string> names = {
      "two words",                           // blank
      "it's \"quoted\"",                     // both quotes
      "$HOME $(touch pwned) `touch pwned`",  // expansions
      "x; touch pwned & y | z > w",          // command separators and redirections
      "back\\slash\nnew line\ttab",          // escapes and control characters
      "-dash *?[a]",                         // option look-alike and patterns
  };
  std::vector<JournalEntry> expected;
  for (size_t i = 0; i < names.size(); ++i) {
    // Each name gets its own numbered parent folder, so the names never clash.
    const std::string dir = path(std::to_string(i)) + "/" + names[i];
    fs::create_directories(dir);
    fs::copy_file(pkg, dir + "/setup.pkg");
    fs::copy_file(dmg, dir + "/setup.dmg");

    // Run with the test folder as working folder, so a `touch pwned` that got executed would leave
    // its file there.
    const ProcessResult installed = kxstandins::run(
        {"installer", "-target", "/", "-pkg", dir + "/setup.pkg"}, sandbox_->env(), dir_);
    EXPECT_EQ(installed.exitCode(), 0) << ::testing::PrintToString(dir) << installed.describe();
    const ProcessResult attached = kxstandins::run(
        {"sh", "-c", "hdiutil attach " + shellWord(dir + "/setup.dmg") + " -nobrowse"},
        sandbox_->env(), dir_);
    EXPECT_EQ(attached.exitCode(), 0) << ::testing::PrintToString(dir) << attached.describe();
    // Detaching frees disk number 2, so the next round's attach gets /dev/disk2s1 again.
    EXPECT_EQ(tool("hdiutil", {"detach", "/dev/disk2s1"}).exitCode(), 0);
    // The expected journal holds every path exactly as written, shell characters included.
    expected.push_back({"installer", 0, {"-target", "/", "-pkg", dir + "/setup.pkg"}});
    expected.push_back({"hdiutil", 0, {"attach", dir + "/setup.dmg", "-nobrowse"}});
    expected.push_back({"hdiutil", 0, {"detach", "/dev/disk2s1"}});
  }
  EXPECT_EQ(sandbox_->journal(), expected);
  EXPECT_FALSE(fs::exists(path("pwned")));
  // Every round installs the same package, so its version is the one installed.
  EXPECT_EQ(sandbox_->installedVersion(), "3.1.4.1");
}

TEST_F(StandinsTest, StandinJournalPrintsEachCallWithShellQuotedArguments) {
  // Fails with 1 yet is journalled with its empty, blank-holding and quoted arguments.
  EXPECT_EQ(tool("hdiutil", {"detach", "", "a b", "it's"}).exitCode(), 1);
  EXPECT_EQ(tool("launchctl", {"list"}).exitCode(), 0);

  const ProcessResult printed = tool("standin-journal", {});

  EXPECT_EQ(printed.exitCode(), 0) << printed.describe();
  // Each line is tool, exit status, then the arguments: an empty one printed as '', a blank and a
  // quote escaped with a backslash.
  EXPECT_EQ(printed.out,
            "hdiutil 1 detach '' a\\ b it\\'s\n"
            "launchctl 0 list\n");
}

// --- publish-update and serve-local --------------------------------------

TEST_F(StandinsTest, PublishLaysOutEachArchitectureWithADigestMd5sumAccepts) {
  const std::string pkg = package("2.0.0.0");
  const std::string www = path("www");
  fs::create_directories(www);

  const ProcessResult published = kxstandins::publishUpdate({pkg, "2.0.0.0", www});

  ASSERT_EQ(published.exitCode(), 0) << published.describe();
  // By default each architecture gets macosx/<arch>, and each folder is printed on its own line.
  EXPECT_EQ(published.out, www + "/macosx/amd64\n" + www + "/macosx/arm64\n");
  for (const std::string& dir : {www + "/macosx/amd64", www + "/macosx/arm64"}) {
    EXPECT_EQ(readFile(dir + "/version_long.txt"), "2.0.0.0\n");
    EXPECT_EQ(readFile(dir + "/setup.pkg"), readFile(pkg));
    // 32 lowercase hex digits, two blanks and the name: the form md5sum -c reads.
    EXPECT_TRUE(std::regex_match(readFile(dir + "/setup.pkg.md5"),
                                 std::regex("[0-9a-f]{32}  setup\\.pkg\n")))
        << readFile(dir + "/setup.pkg.md5");
    // Run inside the folder, so the relative name in the digest file resolves.
    const ProcessResult checked = kxstandins::run({"md5sum", "-c", "setup.pkg.md5"}, {}, dir);
    EXPECT_EQ(checked.exitCode(), 0) << checked.describe();
    EXPECT_EQ(checked.out, "setup.pkg: OK\n");
  }
  // The default layout writes nothing directly into macosx.
  EXPECT_FALSE(fs::exists(www + "/macosx/version_long.txt"));

  // A later version replaces the files; chosen folders and names.
  const std::string dmg = image(package("2.1.0.0", "next.pkg"), "any.dmg");
  const ProcessResult republished =
      kxstandins::publishUpdate({"--dir", "macosx", "--dir", "macosx-arm64", "--arch", "amd64",
                                 "--name", "Fernview.dmg", dmg, "2.1.0.0", www});
  ASSERT_EQ(republished.exitCode(), 0) << republished.describe();
  // The folders named by --dir and the amd64 folder get the new version, the renamed file and its
  // digest.
  for (const std::string& dir : {www + "/macosx", www + "/macosx-arm64", www + "/macosx/amd64"}) {
    EXPECT_EQ(readFile(dir + "/version_long.txt"), "2.1.0.0\n");
    EXPECT_EQ(readFile(dir + "/Fernview.dmg"), readFile(dmg));
    EXPECT_EQ(kxstandins::run({"md5sum", "-c", "Fernview.dmg.md5"}, {}, dir).exitCode(), 0);
  }
  // macosx/arm64 was not chosen this time and keeps 2.0.0.0.
  EXPECT_EQ(readFile(www + "/macosx/arm64/version_long.txt"), "2.0.0.0\n");
  // No ".publish" work entry may be left in macosx.
  EXPECT_TRUE(entriesStartingWith(www + "/macosx", ".publish").empty());
}

TEST_F(StandinsTest, PublishRefusesBadInputsAndWritesNothing) {
  const std::string pkg = package("2.0.0.0");
  const std::string www = path("www");
  fs::create_directories(www);
  const std::vector<std::vector<std::string>> cases = {
      {path("missing.pkg"), "2.0.0.0", www},            // no package
      {pkg, "2.0.0", www},                              // three numbers
      {pkg, "2.0.0.0.0", www},                          // five numbers
      {pkg, "v2.0.0.0", www},                           // letter before the number
      {pkg, "", www},                                   // empty version
      {pkg, "2.0.0.0", path("nowhere")},                // no server folder
      {"--arch", "sparc", pkg, "2.0.0.0", www},         // unknown architecture
      {"--name", "../setup.pkg", pkg, "2.0.0.0", www},  // name leaving its folder
      {"--name", "set up.pkg", pkg, "2.0.0.0", www},    // blank in the name
      {"--dir", "../outside", pkg, "2.0.0.0", www},     // folder outside the tree
      {"--dir", "/abs", pkg, "2.0.0.0", www},           // absolute folder
      {"--dir", "a/./b", pkg, "2.0.0.0", www},          // dot component
      {pkg, "2.0.0.0"},                                 // too few arguments
      {"--bogus", pkg, "2.0.0.0", www},                 // option it does not know
  };
  for (const auto& args : cases) {
    const ProcessResult result = kxstandins::publishUpdate(args);
    // Any nonzero status counts, and www must stay empty, so a refusal writes nothing at all.
    EXPECT_NE(result.exitCode(), 0) << ::testing::PrintToString(args) << result.describe();
    EXPECT_TRUE(fs::is_empty(www)) << ::testing::PrintToString(args);
  }
  // "../outside" relative to www is path("outside"), which must not have been created.
  EXPECT_FALSE(fs::exists(path("outside")));
  EXPECT_FALSE(fs::exists("/abs"));
}

TEST_F(StandinsTest, ServeLocalServesThePublishedTreeOnLoopbackUntilStopped) {
  const std::string pkg = package("2.0.0.0", "setup.pkg", {"--filler", "300000"});
  const std::string www = path("www");
  fs::create_directories(www);
  ASSERT_EQ(kxstandins::publishUpdate({pkg, "2.0.0.0", www}).exitCode(), 0);
  const std::string size = std::to_string(fs::file_size(pkg));

  // Started on the published tree, with its own state folder; the start result is printed if it is
  // not running.
  kxstandins::LocalServer server(www, path("state"));
  ASSERT_TRUE(server.running()) << server.startResult().describe();
  const std::string base = server.url() + "/macosx/amd64/";
  // --noproxy "*" keeps any proxy setting from rerouting loopback requests; -sS hides progress but
  // shows errors. args is taken by value, so the prefix goes into a copy.
  auto curl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"curl", "--noproxy", "*", "-sS"});
    return kxstandins::run(args);
  };

  EXPECT_EQ(curl({base + "version_long.txt"}).out, "2.0.0.0\n");
  const ProcessResult head = curl({"-I", base + "setup.pkg"});
  EXPECT_EQ(head.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head.out;
  // The declared length must equal the package's size on disk.
  EXPECT_NE(head.out.find("\r\nContent-Length: " + size + "\r\n"), std::string::npos) << head.out;
  ASSERT_EQ(curl({"-o", path("got.pkg"), base + "setup.pkg"}).exitCode(), 0);
  EXPECT_EQ(readFile(path("got.pkg")), readFile(pkg));
  // The body goes to /dev/null and -w prints only the status code.
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", base + "setup.dmg"}).out, "404");

  const std::vector<std::string> log = server.accessLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "GET /macosx/amd64/version_long.txt 200 8");
  EXPECT_EQ(log[1], "HEAD /macosx/amd64/setup.pkg 200 0");
  EXPECT_EQ(log[2], "GET /macosx/amd64/setup.pkg 200 " + size);
  // Only the prefix is checked, as the 404 body's length is not fixed.
  EXPECT_EQ(log[3].rfind("GET /macosx/amd64/setup.dmg 404 ", 0), 0u) << log[3];

  // A second server cannot take the same port.
  const ProcessResult clash = kxstandins::run({kxstandins::scriptsDir() + "/serve-local", "start",
                                               www, path("state2"), std::to_string(server.port())});
  EXPECT_NE(clash.exitCode(), 0) << clash.describe();

  // Saved before stop(), to check afterwards that the process is gone and the port refuses.
  const pid_t pid = server.pid();
  const int port = server.port();
  EXPECT_TRUE(kxstandins::processRunning(pid));
  const ProcessResult stopped = server.stop();
  EXPECT_EQ(stopped.exitCode(), 0) << stopped.describe();
  EXPECT_FALSE(kxstandins::processRunning(pid));
  // curl exits with 7 when it cannot connect, so nothing listens on the port any more.
  EXPECT_EQ(curl({"http://127.0.0.1:" + std::to_string(port) + "/"}).exitCode(), 7);
}

}  // namespace
