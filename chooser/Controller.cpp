#include "chooser/Controller.h"

#include <glib.h>

#include <cstring>
#include <optional>
#include <string>

#include "chooser/Application.h"
#include "chooser/KXConvert.h"

const char Controller::kUsage[] =
    "Usage: chooser <can select files> <can select folders> <enable multiselection> <can create "
    "dirs> <local only (ignored)> <starting folder (hex)> [<lang code>]";

namespace {

// The command line as main() received it.
int argsNb = 0;
char** argsTabl = nullptr;

// Positions 1 and 2 are true unless they say no in one of these exact forms.
bool saysNo(const char* arg) {
  return std::strcmp(arg, "n") == 0 || std::strcmp(arg, "N") == 0 || std::strcmp(arg, "0") == 0;
}

// Positions 3 and 4 are false unless they say yes in one of these exact forms.
bool saysYes(const char* arg) {
  return std::strcmp(arg, "y") == 0 || std::strcmp(arg, "Y") == 0 || std::strcmp(arg, "1") == 0;
}

// The folder the panel opens in, from its hexadecimal form: the home folder
// when the text is empty, of odd length, not hexadecimal or too long for the
// work buffer; no folder at all (the panel's own default) when the bytes are
// not UTF-8. A zero byte ends the path.
std::optional<std::string> startingFolder(const char* hex) {
  const std::string home = g_get_home_dir();
  const unsigned long length = std::strlen(hex);
  if (length == 0 || length % 2 != 0) {
    return home;
  }
  // One byte more than the limit for the terminating NUL.
  unsigned char work[Controller::kWorkBufferSize + 1];
  const unsigned long decoded = KXConvert::convertHexToBin(
      reinterpret_cast<const unsigned char*>(hex), length, work, Controller::kWorkBufferSize);
  if (decoded != length / 2) {
    return home;
  }
  work[decoded] = '\0';
  const char* path = reinterpret_cast<const char*>(work);
  if (!g_utf8_validate(path, -1, nullptr)) {
    return std::nullopt;
  }
  return std::string(path);
}

// Writes `path` as upper-case hexadecimal and a line feed, unless its
// encoding does not fit in the work buffer; such a path is left out.
void printHex(const std::string& path, std::FILE* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (2 * path.size() > Controller::kWorkBufferSize) {
    return;
  }
  char work[Controller::kWorkBufferSize + 1];
  char* next = work;
  for (const unsigned char byte : path) {
    *next++ = kDigits[byte >> 4];
    *next++ = kDigits[byte & 0x0F];
  }
  *next = '\0';
  std::fputs(work, out);
  std::fputc('\n', out);
}

}  // namespace

void Controller::setArgs(int nb, char** tabl) {
  argsNb = nb;
  argsTabl = tabl;
}

void Controller::awakeFromNib() {
  chooseAndPrint(&OpenPanel::openPanel, stdout, stderr);
  Application::terminate(this);
}

void Controller::chooseAndPrint(const PanelMaker& newPanel, std::FILE* out, std::FILE* err) {
  if (argsNb != 7 && argsNb != 8) {
    std::fprintf(err, "%s\n", kUsage);
    return;
  }
  const bool canChooseFiles = !saysNo(argsTabl[1]);
  const bool canChooseDirectories = !saysNo(argsTabl[2]);
  const bool allowsMultipleSelection = saysYes(argsTabl[3]);
  const bool canCreateDirectories = saysYes(argsTabl[4]);
  // Position 5 ("local only") is accepted and ignored: the panel lists local
  // items only in any case.

  std::unique_ptr<OpenPanel> panel = newPanel();
  panel->setCanChooseFiles(canChooseFiles);
  panel->setCanChooseDirectories(canChooseDirectories);
  panel->setAllowsMultipleSelection(allowsMultipleSelection);
  panel->setCanCreateDirectories(canCreateDirectories);
  panel->setResolvesAliases(true);
  panel->setShowsHiddenFiles(true);
  panel->setTreatsFilePackagesAsDirectories(false);

  const std::optional<std::string> folder = startingFolder(argsTabl[6]);
  panel->setDirectory(folder ? folder->c_str() : nullptr);

  // The panel comes up in front of every other application's windows.
  if (panel->runModal() == OpenPanel::kOK) {
    for (const std::string& path : panel->paths()) {
      printHex(path, out);
    }
  }
  std::fflush(out);
}
