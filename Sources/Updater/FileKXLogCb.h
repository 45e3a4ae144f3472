// The rolling file sink that `update` installs in the logger.
//
// Appends one line per record:
//   [2024-05-17 08:03:59] - ROOT:ERR - x
// and keeps the file at or below 5 MiB by renaming it to a single backup
// ("agent_upd.log" -> "agent_upd.bak") and starting a new one. In debug mode
// each line is also written to standard output.
//
// The logger calls log() under its lock, so the sink needs no lock of its
// own. It never throws and never reports a failure: a file that cannot be
// opened, written or moved leaves the stream failed and its lines are lost
// from the file (the debug echo still works).
#ifndef SOURCES_UPDATER_FILEKXLOGCB_H_
#define SOURCES_UPDATER_FILEKXLOGCB_H_

#include <ctime>
#include <fstream>
#include <string>

#include "BASE/basestd/src/log/KXLog.h"

class FileKXLogCb : public KXLogCb {
 public:
  // Largest size the file reaches before a line makes it roll.
  static constexpr long long kMaxFileSize = 0x500000;

  FileKXLogCb(const std::string& path, bool debug);
  ~FileKXLogCb() override;

  void log(unsigned int pid, unsigned long long threadId, const char* module, const char* level,
           const char* file, int line, const char* function, const char* message) override;

  // Closes the file, renames it to the backup name and reopens the log path.
  void rollLogFiles();

  // The log file's path, as given.
  const std::string& path() const { return _path; }

  // Lines written by all file sinks of the process.
  static int g_cpt;

 private:
  void open();
  const std::string& timestamp();

  std::ofstream _stream;
  std::string _path;
  bool _debug;
  // Size of the file as this sink has written it; -1 while the stream failed.
  long long _size = -1;
  // The formatted local time of the last record, reused within one second.
  std::time_t _stampSecond = -1;
  std::string _stamp;
  std::string _line;
};

// The sink that start-up installed; owns it until main destroys it.
extern FileKXLogCb* g_KXLogCb;

#endif  // SOURCES_UPDATER_FILEKXLOGCB_H_
