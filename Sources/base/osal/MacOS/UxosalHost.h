// Host names and the last user who logged on, found through system commands.
//
// Records go to module OSAL.
#ifndef SOURCES_BASE_OSAL_MACOS_UXOSALHOST_H_
#define SOURCES_BASE_OSAL_MACOS_UXOSALHOST_H_

#include <string>
#include <vector>

// The network host name; empty on failure.
std::string osal_getHostname();

// The name of the last user who logged on (from the login history), and in
// `locale` that user's global locale setting. An empty history gives an empty
// name and locale and runs no second command. The locale is queried only
// where the preferences command ("defaults") is on the search path; it is
// empty otherwise.
std::string osal_getLastLogonName(std::string& locale);

// Runs a fixed shell command line and returns its standard output without
// its last character (the final line end). The exit status is not examined.
// Only for command lines written in the code: nothing from outside may be
// part of `command`.
std::string resultOfCommand(const std::string& command);

// Runs `argv[0]` (found on the search path) with the arguments `argv`, without
// a shell, and returns its standard output as resultOfCommand does.
std::string resultOfProgram(const std::vector<std::string>& argv);

#endif  // SOURCES_BASE_OSAL_MACOS_UXOSALHOST_H_
