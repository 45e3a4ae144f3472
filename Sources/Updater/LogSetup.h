// Log set-up of `update`: module ROOT at DBG, and every record of the run in
// "agent_upd.log" under "UpdLogs" in the agent's database directory, or in the
// temporary directory when no database directory is configured.
#ifndef SOURCES_UPDATER_LOGSETUP_H_
#define SOURCES_UPDATER_LOGSETUP_H_

// The agent's configuration directory; an instance name "B" in
// KX_AGENT_INSTANCE selects "<directory>.B" instead.
extern const char kAgentConfigDirectory[];

// Applies "ROOT:5;", finds the database directory in "dbdir.cfg" of the
// configuration directory, creates its "UpdLogs" directory, and installs a
// FileKXLogCb (owned by g_KXLogCb) as the logger's sink. With `debug` the
// sink also echoes every line on standard output. Throws a Boost filesystem
// error when the temporary directory is needed and cannot be determined.
void init_logging(bool debug);

// The same with another configuration directory, for tests.
void init_logging(bool debug, const char* configDirectory);

#endif  // SOURCES_UPDATER_LOGSETUP_H_
