// The open panel: the platform's modal dialog in which a person picks
// existing files and/or folders. The chooser configures one panel, runs it
// once and reads the chosen items; the implementation is chosen by the build
// (OpenPanel_gtk.cpp on Linux).
#ifndef CHOOSER_OPENPANEL_H_
#define CHOOSER_OPENPANEL_H_

#include <memory>
#include <string>
#include <vector>

class OpenPanel {
 public:
  // What runModal() returns.
  enum ModalResponse { kCancel = 0, kOK = 1 };

  // A new panel, not shown yet. Needs the running application (a display).
  static std::unique_ptr<OpenPanel> openPanel();

  virtual ~OpenPanel() = default;

  // Which kinds of item the person may choose. With both, files and folders
  // can be chosen in the same panel; with neither, nothing can be confirmed.
  virtual void setCanChooseFiles(bool flag) = 0;
  virtual void setCanChooseDirectories(bool flag) = 0;
  virtual void setAllowsMultipleSelection(bool flag) = 0;
  // Whether the panel offers to create a folder where it stands.
  virtual void setCanCreateDirectories(bool flag) = 0;
  // Whether a chosen link is reported as the item it points to.
  virtual void setResolvesAliases(bool flag) = 0;
  virtual void setShowsHiddenFiles(bool flag) = 0;
  // Whether packages (folders that the platform shows as one document) are
  // entered like folders rather than chosen as single items.
  virtual void setTreatsFilePackagesAsDirectories(bool flag) = 0;
  // The folder the panel opens in; nullptr leaves the panel's own default.
  virtual void setDirectory(const char* path) = 0;

  // Shows the panel in front of every other window and blocks until the
  // person confirms (kOK) or cancels (kCancel).
  virtual ModalResponse runModal() = 0;
  // The chosen items' file-system paths, in the panel's order; empty unless
  // runModal() returned kOK.
  virtual std::vector<std::string> paths() const = 0;
};

#endif  // CHOOSER_OPENPANEL_H_
