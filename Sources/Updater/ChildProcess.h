// Running a program without a shell.
#ifndef SOURCES_UPDATER_CHILDPROCESS_H_
#define SOURCES_UPDATER_CHILDPROCESS_H_

#include <string>
#include <vector>

namespace utils {

// Starts argv[0], found on the search path, with the arguments as they are
// (no shell sees them), waits for it and returns its wait status as the C
// library reports it (an exit code of 1 gives 256). A child that cannot be
// started gives -1. The child inherits the environment, the working
// directory and the standard streams.
int runAndWait(const std::vector<std::string>& argv);

}  // namespace utils

#endif  // SOURCES_UPDATER_CHILDPROCESS_H_
