// The lock file that keeps a second update run from starting within an hour
// of the last one: one line holding the start time of the run that wrote it,
// in milliseconds since the epoch. It lies in the shared temporary directory,
// so it is only ever created exclusively and never read or written through a
// link.
#ifndef SOURCES_UPDATER_LOCKFILE_H_
#define SOURCES_UPDATER_LOCKFILE_H_

#include <string>

namespace lockfile {

// Milliseconds since the epoch: the system clock in microseconds, divided by
// 1000 with truncation.
long long nowMs();

// True when a lock stamped `stamp` refuses a run starting at `now`: it is at
// most 3,600,000 ms old, or stamped in the future.
bool refusesRun(long long now, long long stamp);

// Replaces whatever is at `path` (a link is removed, not followed) by a new
// file, created exclusively for the owner only, holding the current time and
// a line end. False when the file cannot be created.
bool writeStamp(const std::string& path);

enum class Content {
  kStamp,      // `stamp` holds the first line's number
  kUntrusted,  // not a regular file owned by this user: do not believe it
};

// Reads the number on the first line (blanks around it trimmed, leading
// digits taken, trailing characters ignored). Throws std::invalid_argument or
// std::out_of_range when the line holds no number, and a Boost filesystem
// error when the file cannot be read.
Content readStamp(const std::string& path, long long& stamp);

// The number on the first line of `content`, as readStamp reads it.
long long parseStamp(const std::string& content);

// The stamp as local time, "%d-%m-%Y %H:%M:%S"; empty when it cannot be
// converted.
std::string formatLocalTime(long long ms);

}  // namespace lockfile

#endif  // SOURCES_UPDATER_LOCKFILE_H_
