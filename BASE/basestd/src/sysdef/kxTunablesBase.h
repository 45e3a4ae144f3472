// The base library's tunables: 64 process-wide settings with their defaults
// and bounds, and the functions that override them (KXTunables, kxTunables.h).
//
// BASE_DEFAULT_THREAD_STACK (KXThread.h) and BASE_POSIX_PRIORITY_DELTA
// (osal_sys.h) are declared beside the code that reads them. The others serve
// other components of the agent.
#ifndef BASE_BASESTD_SRC_SYSDEF_KXTUNABLESBASE_H_
#define BASE_BASESTD_SRC_SYSDEF_KXTUNABLESBASE_H_

#include <cstdint>

#include "BASE/basestd/src/osal/osal_sys.h"
#include "BASE/basestd/src/sysdef/kxTunables.h"
#include "BASE/basestd/src/tools/KXThread.h"

// Number of settings in the base table.
constexpr unsigned int KX_TUNABLES_BASE_COUNT = 64;

extern bool BASE_REENTRANT_MUTEX_THROW;
extern bool BASE_REENTRANT_MUTEX_COREDUMP;
extern std::uint32_t BASE_MAX_SOAP_THREAD;
extern bool BASE_DEBUG_COMPRESS_ACTIVATED;
extern bool BASE_SIMULATE_ERRORS;
extern std::uint32_t BASE_DB_SIMULATE_ERRORS_CORRUPTED;
extern std::uint32_t BASE_DB_SIMULATE_ERRORS_DISKFULL;
extern bool BASE_SMALL_MEMORY;
extern bool BASE_NOALLOCATOR;
extern bool BASE_JEALLOCATOR;
extern std::uint32_t BASE_DB_STD_MAX_LOADED_PAGES;
extern std::uint32_t BASE_DB_STD_MAX_LOADED_PAGES_SERVER;
extern std::uint32_t BASE_DB_SMALLMEM_MAX_LOADED_PAGES;
extern std::uint32_t BASE_DB_SMALLMEM_MAX_LOADED_PAGES_SERVER;
extern std::uint32_t STATS_AGGR_SYNC_INTERVAL_MS;
extern std::uint32_t STATS_AGGR_SYNCWKL_INTERVAL_MS;
extern std::uint32_t STATS_AGGR_SYNCAGGR_INTERVAL_MS;
extern std::uint32_t BASE_MAX_SHUTDOWN_SECS;
extern std::uint32_t SOCKETBUFFER_KBYTES;
extern std::uint32_t HTTP_CLT_CONNTIMEOUT_SEC;
extern std::uint32_t HTTP_QCK_CONNTIMEOUT_MS;
extern std::uint32_t HTTP_CLT_CONNRETRYPAUSE_SEC;
extern std::uint32_t HTTP_CLT_CONNRETRYTIMEOUT_SEC;
extern std::uint32_t HTTP_CLT_SENDTIMEOUT_SEC;
extern std::uint32_t HTTP_CLT_RECVTIMEOUT_SEC;
extern std::uint32_t HTTP_SRV_ACPTTIMEOUT_SEC;
extern std::uint32_t HTTP_SRV_SENDTIMEOUT_SEC;
extern std::uint32_t HTTP_SRV_RECVTIMEOUT_SEC;
extern std::uint32_t HTTP_SRV_BACKLOG;
extern std::uint32_t AFILE_MAX_IO_QUEUE_LENGTH;
extern std::uint32_t AFILE_NO_OF_COMPLETION_THREADS;
extern std::uint32_t AFILE_MAX_REQUEST_PIPE_LENGTH;
extern std::uint32_t AFILE_MAX_REQUEST_TIMEOUT;
extern std::uint64_t BLOCKFILEMANAGER_DEFAULT_SWAPFILE_SIZE;
extern std::uint32_t BLOCKFILEMANAGER_DEFAULT_NO_OF_SWAPFILES;
extern std::uint32_t BLOCKFILEMANAGER_HOUSEKEEPING_OPEN_TIMEOUT;
extern std::uint32_t BLOCKFILEMANAGER_HOUSEKEEPING_CLOSE_TIMEOUT;
extern bool BLOCKFILEMANAGER_CHECK_VALID_WRITE_POSITION;
extern bool BLOCKFILEMANAGER_CHECK_VERIFY_WRITE;
extern bool BLOCKFILEMANAGER_CHECK_VALID_READ_BLOCK;
extern bool BLOCKFILEMANAGER_FULL_ADE;
extern bool BLOCKFILEMANAGER_USE_DIRECTIO;
extern std::uint32_t BLOCKFILEMANAGER_BLOCK_READ_TIMEOUT_SEC;
extern std::uint32_t BLOCKFILEMANAGER_BLOCK_WRITE_TIMEOUT_SEC;
extern std::uint32_t ABSIR_COMMIT_INTERVAL_SEC;
extern std::uint32_t ABSIR_COMMIT_MAX_DB_OPERATIONS;
extern std::uint32_t ABSIR_COMMIT_MAX_COMMIT_DURATION_MS;
extern char INDEXMANAGER_SQLITE_INDEX_LOCATION[KX_TUNABLE_STR_SIZE];
extern char REPOSITORYMANAGER_SQLITE_REPOSITORY_LOCATION[KX_TUNABLE_STR_SIZE];
extern char BLOCK_SQLITE_READ_STATISTICS_LOCATION[KX_TUNABLE_STR_SIZE];
extern std::uint32_t BLOCKFILEREPAIRER_MAX_CHUNK_SIZE;
extern std::uint64_t BLOCKFILEREPAIRER_MAX_REPAIR_MEMORY;
extern std::uint32_t BLOCKFILEREPAIRER_MAX_REPAIRER_THREADS;
extern std::uint32_t BLOCKFILEREPAIRER_MAX_SCAN_THREADS;
extern std::uint32_t BLOCKFILEREPAIRER_CHUNK_PROCESS_TIMEOUT_SEC;
extern std::uint32_t BLOCKFILEREPAIRER_MAX_BATCH_ITEMS;
extern std::uint32_t BLOCKFILEREPAIRER_INDEX_DEQUEUE_TIMEOUT_SEC;
extern std::uint32_t BLOCKFILEREPAIRER_COMMIT_MAX_INSERT_OPERATIONS;
extern std::uint32_t INTELLIGENTREADCACHE_HOUSEKEEPING_INTERVAL_SEC;
extern std::uint32_t INTELLIGENTREADCACHE_LIFE_RETENTION_EVENTHORIZON_SEC;
extern std::uint32_t INTELLIGENTREADCACHE_STORAGE_RETENTION_EVENTHORIZON_SEC;
extern std::uint32_t INTELLIGENTREADCACHE_TOP_N;

class KXTunablesBase {
 public:
  KXTunablesBase() = delete;

  // Applies the override `text` to the base table (KXTunables::tunablesUpdate).
  static void tunablesUpdate(const unsigned char* text);

  // Applies the override file at `path`, which must hold fewer than 4096
  // bytes. False when the file is missing, empty, too large or unreadable.
  static bool tunablesUpdateFromFile(const unsigned char* path);
};

#endif  // BASE_BASESTD_SRC_SYSDEF_KXTUNABLESBASE_H_
