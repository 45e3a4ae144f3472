// The process-wide logger.
//
// A record carries a module code, a level, the statement's source file and
// line, and a message built by stream insertion. The logger keeps one
// threshold per module; a statement whose level is above its module's
// threshold costs one comparison and evaluates none of its inserted values.
// Records that pass go to the installed sink, a KXLogCb, called under the
// logger's lock: a sink needs no lock of its own and must never log.
//
// Every source file that logs names itself once, relative to the repository
// root and without extension, before using KXLOG:
//   static const char kLogSource[] = "BASE/basestd/src/osal/osal_fs";
//   KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot open (" << errno << ") file " << path);
#ifndef BASE_BASESTD_SRC_LOG_KXLOG_H_
#define BASE_BASESTD_SRC_LOG_KXLOG_H_

#include <atomic>
#include <ios>

#include "BASE/basestd/src/log/KXLock.h"
#include "BASE/basestd/src/log/KXLogFormat.h"
#include "BASE/basestd/src/log/KXStreamLogger.h"
#include "BASE/basestd/src/sysdef/kxdefs.h"

// Module codes; KXLOG_MODULES holds their four-letter labels.
enum KXLogMType : int {
  KXLOGM_ROOT = 0,
  KXLOGM_DBWR,
  KXLOGM_AGGR,
  KXLOGM_FMGR,
  KXLOGM_HPSF,
  KXLOGM_SCAN,
  KXLOGM_CHDB,
  KXLOGM_TKDB,
  KXLOGM_CHGM,
  KXLOGM_FDRV,
  KXLOGM_CMMT,
  KXLOGM_FLTM,
  KXLOGM_NETW,
  KXLOGM_RSTR,
  KXLOGM_RLDB,
  KXLOGM_OSAL,
  KXLOGM_PRFS,
  KXLOGM_EXCP,
  KXLOGM_SPEC,
  KXLOGM_QOLA,
  KXLOGM_CLUP,
  KXLOGM_ERRS,
  KXLOGM_INTF,
  KXLOGM_MIRR,
  KXLOGM_IDLE,
  KXLOGM_BLCK,
  KXLOGM_SADM,
  KXLOGM_TOOL,
  KXLOGM_ADTI,
  KXLOGM_MVMT,
  KXLOGM_MVAG,
  KXLOGM_CTXM,
  KXLOGM_PROC,
  KXLOGM_BRSH,
  KXLOGM_SHSS,
  KXLOGM_EVTS,
  KXLOGM_VOLS,
  KXLOGM_REPL,
  KXLOGM_ASVC,
  KXLOGM_AAPI,
  KXLOGM_ADST,
  KXLOGM_AGST,
  KXLOGM_WEBR,
  KXLOGM_HTTP,
  KXLOGM_SMTP,
  KXLOGM_ALLO,
  KXLOGM_THRD,
  KXLOGM_AFIL,
  KXLOGM_ABMR,
  KXLOGM_WEBS,
  KXLOGM_SHTD,
  KXLOGM_MULT,
  KXLOGM_COUNT  // number of modules, not a module
};

// Levels: a smaller number is more important. Levels 5 to 9 are details.
enum KXLogLevel : int {
  KXLOG_NFY = 0,
  KXLOG_EL2 = 1,
  KXLOG_ERR = 2,
  KXLOG_WRN = 3,
  KXLOG_INF = 4,
  KXLOG_DBG = 5,
  KXLOG_DBG6 = 6,
  KXLOG_DBG7 = 7,
  KXLOG_DGB = 8,
  KXLOG_DBG9 = 9,
};

constexpr int KXLOG_LEVEL_COUNT = 10;
constexpr int KXLOG_DEFAULT_THRESHOLD = KXLOG_ERR;

// Labels indexed by module code and by level. No bounds are checked.
extern const char* const KXLOG_MODULES[KXLOGM_COUNT];
extern const char* const KXLOG_LEVELS[KXLOG_LEVEL_COUNT];

// Receives the records that pass the thresholds. Called with the logger's
// lock held: an implementation must not log through KXLog.
class KXLogCb : public kx_interface_base_qualifier {
 public:
  virtual void log(unsigned int pid, unsigned long long threadId, const char* module,
                   const char* level, const char* file, int line, const char* function,
                   const char* message) = 0;
};

class KXLog : public kx_no_duplic {
 public:
  // Writes each record as one line on standard output:
  //   0x1f4,0x1a2b - OSAL:ERR [ x:12 ] - m
  class KXLogDefCb : public KXLogCb {
   public:
    void log(unsigned int pid, unsigned long long threadId, const char* module, const char* level,
             const char* file, int line, const char* function, const char* message) override;
  };

  virtual ~KXLog() = default;

  // Returns the logger, creating it on first use. Returns null only while no
  // logger exists and the singleton guard is not ready (before static
  // initialisation built it, or after static destruction removed it).
  static KXLog* getLogger() {
    KXLog* logger = _singleton.load(std::memory_order_acquire);
    return logger != nullptr ? logger : createLogger();
  }

  // Destroys the logger. Takes no lock: no other thread may log meanwhile.
  static void destroyLogger();

  // Applies a level string such as "ROOT:5;" or "3;OSAL:4;EXCP:1;". Every
  // call starts from the default thresholds. Bad input is reported on
  // standard error. `config` must not be null.
  void setLevels(const char* config);

  // Sets every threshold to the default (ERR).
  void _init();

  // Hands the message in _stream to the sink. Called by log statements only,
  // with _lock held.
  void prepareLog(KXLogMType module, int level, const char* file, int line, const char* function);

  // Whether a record of `level` in `module` passes; the fast path of KXLOG.
  bool enabled(int module, int level) const {
    return _levels[module].load(std::memory_order_relaxed) >= level &&
           _cb.load(std::memory_order_relaxed) != nullptr;
  }

  int threshold(int module) const { return _levels[module].load(std::memory_order_relaxed); }

  // Points the logger at `cb` (not owned; null silences it) or at its
  // built-in sink. The caller keeps an installed sink alive.
  void setSink(KXLogCb* cb) { _cb.store(cb, std::memory_order_release); }
  void resetSink() { setSink(&_defCb); }
  KXLogCb* sink() const { return _cb.load(std::memory_order_acquire); }
  KXLogCb* defaultSink() { return &_defCb; }

  // Written on standard error when a record cannot be built.
  static void reportMissed(const char* function, int line);

  KXMutexSilent _lock;
  std::atomic<int> _levels[KXLOGM_COUNT];
  KXStreamLogger _stream;

 private:
  KXLog();
  static KXLog* createLogger();

  KXLogDefCb _defCb;
  std::atomic<KXLogCb*> _cb;

  static std::atomic<KXLog*> _singleton;
};

// The log statement. The message parts are evaluated only when the record
// passes its module's threshold. `kLogSource` names the calling source file.
#define KXLOG(module, level, ...) KXLOG_AT(kLogSource, __LINE__, module, level, __VA_ARGS__)

// The log statement with an explicit source file and line, for helpers that
// log on behalf of their caller.
#define KXLOG_AT(file, line, module, level, ...)                                      \
  do {                                                                                \
    KXLog* const kxlog_logger_ = KXLog::getLogger();                                  \
    const int kxlog_level_ = (level);                                                 \
    if (kxlog_logger_ != nullptr && kxlog_logger_->enabled((module), kxlog_level_)) { \
      try {                                                                           \
        KXLockGuard kxlog_guard_(kxlog_logger_->_lock);                               \
        kxlog_logger_->_stream.clear();                                               \
        kxlog_logger_->_stream << __VA_ARGS__ << '\0';                                \
        kxlog_logger_->prepareLog((module), kxlog_level_, (file), (line), "");        \
      } catch (const std::ios_base::failure&) {                                       \
        KXLog::reportMissed(__func__, (line));                                        \
      }                                                                               \
    }                                                                                 \
  } while (0)

#endif  // BASE_BASESTD_SRC_LOG_KXLOG_H_
