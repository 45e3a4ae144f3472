// Keeps the agent's daemon from staying stopped when `update` dies between
// stopping it and starting it again (a crash, SIGKILL): the lock file would
// then refuse every run for an hour and nothing else restarts the agent.
//
// Before the stop, the installation starts a guardian: a child process in a
// session of its own (a signal to update's process group does not reach it)
// that holds nothing of update's but the reading end of a pipe, with its
// standard streams on /dev/null, and waits on that pipe.
//  - disarm(), called once update's own start command has run, writes one
//    byte and closes the pipe: the guardian ends without doing anything.
//  - If update dies first, the guardian reads end-of-file instead and runs
//    the start command itself (program found on PATH, no shell), becoming
//    that command's process, which then ends. The end of the file comes once
//    every holder of the pipe's writing end is gone: update, and the
//    programs it started while coverChildren was on. So a stop or an
//    installation that was under way when update died ends before the
//    guardian starts the agent, rather than undoing the start.
//  - Destroyed without disarm() (an exception left the sequence before the
//    start), the object closes the pipe: the guardian runs the command and
//    the destructor waits for it, so the agent is started before update goes
//    on.
// The guardian never outlives update's sequence otherwise: disarm() and the
// destructor wait for it to end.
//
// Between fork and exec the guardian only makes system calls: it logs
// nothing and allocates nothing. `update` is single-threaded, so no lock can
// be held by another thread at the fork.
#ifndef SOURCES_UPDATER_RESTARTGUARDIAN_H_
#define SOURCES_UPDATER_RESTARTGUARDIAN_H_

#include <sys/types.h>

#include <string>
#include <vector>

class RestartGuardian {
 public:
  // Starts the guardian for `command` (program and arguments) and returns
  // once it is in its own session, so that from then on a kill of update's
  // process group cannot take it along. When it cannot be started, logs WRN
  // in module ROOT and the object does nothing.
  explicit RestartGuardian(const std::vector<std::string>& command);
  // Runs the command through the guardian unless disarmed, and waits for it.
  ~RestartGuardian();
  RestartGuardian(const RestartGuardian&) = delete;
  RestartGuardian& operator=(const RestartGuardian&) = delete;

  // While on, the programs this process starts inherit the pipe's writing
  // end (it is closed on exec otherwise), so the guardian waits for them
  // after this process's death. For short commands only: a program that
  // lives on holding the pipe would hold back the guardian.
  void coverChildren(bool on);

  // Tells the guardian that the command has run, and waits for it to end.
  void disarm();

  // The guardian's process id while it runs, -1 when there is none.
  pid_t pid() const { return _pid; }

 private:
  // Closes update's end of the pipe and reaps the guardian.
  void release();

  std::vector<std::string> _command;
  pid_t _pid = -1;
  int _pipe = -1;  // update's (writing) end
};

namespace restartguardian_internal {

// Closes every descriptor from `lowest` up; only system calls, so it may run
// between fork and exec. `limit` bounds the slow path where the system has no
// call that closes a range.
void closeDescriptorsFrom(int lowest, int limit);

}  // namespace restartguardian_internal

#endif  // SOURCES_UPDATER_RESTARTGUARDIAN_H_
