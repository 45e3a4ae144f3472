// The chooser's controller: reads the command line that main() hands over,
// configures one open panel from it, runs it and prints every chosen path in
// hexadecimal on standard output.
#ifndef CHOOSER_CONTROLLER_H_
#define CHOOSER_CONTROLLER_H_

#include <cstdio>
#include <functional>
#include <memory>

#include "chooser/OpenPanel.h"

class Controller {
 public:
  // Bytes of the work buffer that holds a decoded starting folder or an
  // encoded chosen path (without its terminating NUL): starting folders of
  // more than 16276 digits and chosen paths of more than 4069 bytes do not
  // fit.
  static constexpr unsigned long kWorkBufferSize = 8138;
  // Written with a line feed on standard error when the argument count is
  // wrong.
  static const char kUsage[];

  using PanelMaker = std::function<std::unique_ptr<OpenPanel>()>;

  // Keeps the program's argument count and vector (program name included)
  // for awakeFromNib(). Called by main() before the application starts.
  static void setArgs(int argsNb, char** argsTabl);

  // The whole job, once the application runs: the panel, the output, then
  // the end of the application.
  void awakeFromNib();

  // The job without the end of the application: checks the stored argument
  // count, makes one panel with `newPanel`, configures and runs it, and
  // writes the chosen paths to `out` (the usage line to `err`).
  static void chooseAndPrint(const PanelMaker& newPanel, std::FILE* out, std::FILE* err);
};

#endif  // CHOOSER_CONTROLLER_H_
