// The first stage of an update run: can the run work at all, where does the
// server keep the setup for this machine, and is its version newer?
#include <map>
#include <string>
#include <vector>

#include "BASE/basestd/src/log/KXLog.h"
#include "Sources/Updater/Redact.h"
#include "Sources/Updater/Updater.h"
#include "Sources/Updater/Version.h"
#include "Sources/Updater/utils.h"

// Same source name as in Updater.cpp, so records from both files are logged under one source.
static const char kLogSource[] = "Sources/Updater/Updater";

namespace {

constexpr char kVersionFile[] = "version_long.txt";
constexpr char kDaemonPlist[] = "/Library/LaunchDaemons/com.kxagent.plist";

using Layout = std::map<std::string, std::vector<std::string>>;

// Server directories, in probe order, for each architecture name.
Layout rootCandidates(const std::string& url) {
  // With url U, an Intel machine tries U/macosx/amd64 first and then U/macosx; arm tries two
  // arm-specific directories before the shared U/macosx.
  const std::vector<std::string> intel = {url + "/macosx/amd64", url + "/macosx"};
  const std::vector<std::string> arm = {url + "/macosx/arm64", url + "/macosx-arm64",
                                        url + "/macosx"};
  // amd64 and x86_64 share one list, and arm64 and aarch64 share another; any other architecture
  // name has no entry, which getSetupRootPath reports as 3.
  return {{"amd64", intel}, {"x86_64", intel}, {"arm64", arm}, {"aarch64", arm}};
}

// Setup package names, in probe order, for each architecture name.
Layout setupCandidates() {
  const std::vector<std::string> intel = {"setup.pkg", "setup.dmg", "Vora_x64.pkg", "Vora_x64.dmg",
                                          "Fernview.dmg"};
  const std::vector<std::string> arm = {"setup.pkg", "setup.dmg", "Vora_ARM64.pkg",
                                        "Vora_ARM64.dmg", "Fernview.dmg"};
  return {{"amd64", intel}, {"x86_64", intel}, {"arm64", arm}, {"aarch64", arm}};
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    // Words are joined with single spaces and no quoting, for the log only: {"launchctl", "load",
    // P} gives "launchctl load P".
    text += text.empty() ? word : " " + word;
  }
  return text;
}

}  // namespace

int Updater::getSetupRootPath(const std::string& url, const std::string& arch, SetupInfo& info) {
  const Layout roots = rootCandidates(url);
  const auto rootEntry = roots.find(arch);
  if (rootEntry == roots.end()) {
    return 3;
  }
  std::map<std::string, std::string> headers;
  for (const std::string& root : rootEntry->second) {
    std::string body;
    // The first root whose version file is fetched with result 0 wins; its body is kept unparsed,
    // and discover checks it later.
    if (httpClient.get(root + "/" + kVersionFile, body, headers) == 0) {
      info.versionText = body;
      info.rootUrl = root;
      break;
    }
  }
  // This relies on the caller passing an info whose rootUrl starts empty, as discover does.
  if (info.rootUrl.empty()) {
    return 5;
  }

  const Layout setups = setupCandidates();
  const auto setupEntry = setups.find(arch);
  // Both maps have the same four keys, so once the root lookup found arch this check does not
  // fail.
  if (setupEntry == setups.end()) {
    return 3;
  }
  for (const std::string& name : setupEntry->second) {
    const std::string address = info.rootUrl + "/" + name;
    // A name that does not answer HEAD is skipped and the next candidate is tried.
    if (httpClient.head(address, headers) != 0) {
      continue;
    }
    info.setupUrl = address;
    info.setupName = name;
    // Drops the last four characters: "setup.pkg" gives "setup" and "Fernview.dmg" gives
    // "Fernview"; every candidate ends in a four-character extension.
    info.setupBaseName = name.substr(0, name.size() - 4);
    info.isPkg = name.find(".pkg") != std::string::npos;
    unsigned long long size = 0;
    // A setup that answered but gives no usable length ends the lookup with 7 instead of trying
    // the next name.
    if (utils::getContentLength(headers, size) != 0) {
      return 7;
    }
    info.setupSize = size;
    return 0;
  }
  // Every candidate name failed HEAD under the chosen root.
  return 5;
}

int Updater::discover(const std::string& url, const std::string& version, Plan& plan) {
  // The order of checks decides the result: privileges (1), then version (4), then temporary
  // directory (11), then architecture (3).
  if (!utils::checkAdmin()) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Need priveledged user or root user");
    return 1;
  }
  const Version installed(version);
  if (!installed.isValid()) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Invalid current version " << version);
    return 4;
  }
  const std::string tempDir = utils::getTempDir();
  if (tempDir.empty()) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Cannot get temp directory location");
    return 11;
  }
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "tempdir is [" << tempDir << "]");
  const std::string arch = utils::getArch();
  if (arch.empty()) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Cannot get architecture");
    return 3;
  }
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "arch  is [" << arch << "]");

  SetupInfo info;
  const int lookup = getSetupRootPath(url, arch, info);
  if (lookup != 0) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Failed to get any correct setup paths");
    // Passes 3, 5 or 7 from the lookup through unchanged as the run's result.
    return lookup;
  }

  const std::string rootPrefix = info.rootUrl + "/";
  plan.packageUrl = rootPrefix + info.setupName;
  plan.packagePath = tempDir + "/" + info.setupName;
  // The start, stop and install commands are fixed and do not depend on anything the server
  // returned.
  plan.startCommand = {"launchctl", "load", kDaemonPlist};
  plan.stopCommand = {"launchctl", "unload", kDaemonPlist};
  plan.installCommand = {"installer", "-target", "/", "-pkg"};
  plan.digestUrl = plan.packageUrl + ".md5";
  plan.baseName = info.setupBaseName;
  plan.expectedSize = info.setupSize;
  plan.isPkg = info.isPkg;
  const std::string versionUrl = rootPrefix + kVersionFile;

  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "version url = " << utils::hidePassword(versionUrl));
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "setup url   = " << utils::hidePassword(plan.packageUrl));
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "setup path  = " << plan.packagePath);
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "md5 url     = " << utils::hidePassword(plan.digestUrl));
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "star cmd    = " << joinWords(plan.startCommand));
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "stop cmd    = " << joinWords(plan.stopCommand));
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "install cmd = " << joinWords(plan.installCommand) << " ");

  // The server's version is parsed only after the plan is logged; text that does not parse ends
  // the run with 5.
  const Version published(info.versionText);
  if (!published.isValid()) {
    KXLOG(KXLOGM_ROOT, KXLOG_ERR, "Invalid version_long.txt " << info.versionText);
    return 5;
  }
  KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Available version is " << KXStreamLoggerAdapter(published));
  // An equal or older published version ends the run with 0; only a newer one returns kGoOn, so
  // download and install follow.
  if (!published.isNewerThan(installed)) {
    KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Current version is up to date. Nothing to do");
    return 0;
  }
  return kGoOn;
}
