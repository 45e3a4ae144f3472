// chooser: shows the open panel configured from the command line and prints
// every chosen path in hexadecimal on standard output. Started by other
// programs; see Controller.h for the arguments.
#include <string>

#include "chooser/Application.h"
#include "chooser/Controller.h"
#include "chooser/UserDefaults.h"

int main(int argc, char** argv) {
  if (argc == 8) {
    // Stored as given, before the interface exists, so that it comes up in
    // that language (now and in later runs).
    UserDefaults::standardUserDefaults().setStringArray({std::string(argv[7])},
                                                        Application::kLanguagesKey);
  }
  Controller::setArgs(argc, argv);
  Application::main();
}
