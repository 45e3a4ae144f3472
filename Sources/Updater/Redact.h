// Keeps secrets out of the log: a server address may carry a user name and a
// password ("https://user:secret@host/..."), and no record may show the
// password.
#ifndef SOURCES_UPDATER_REDACT_H_
#define SOURCES_UPDATER_REDACT_H_

#include <string>

namespace utils {

// The address with the password of its user information, if any, written as
// "***": "https://user:secret@host/x" -> "https://user:***@host/x". Anything
// else is returned unchanged.
std::string hidePassword(const std::string& url);

}  // namespace utils

#endif  // SOURCES_UPDATER_REDACT_H_
