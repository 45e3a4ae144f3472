/*
 * Keeps one logger per process: getLogger's fast path reads the published pointer, and
 * createLogger builds the logger at most once under the singleton guard. Each log statement holds
 * the logger's lock while it fills the shared message builder and calls prepareLog. prepareLog
 * passes the message, with the pid, thread id and labels, to the current sink. setLevels rewrites
 * the per-module thresholds that the statement's fast path reads, and KXLogDefCb is the sink a new
 * logger starts with.
 */
#include "BASE/basestd/src/log/KXLog.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <string>

#include "BASE/basestd/src/osal/osal_sys.h"

const char* const KXLOG_MODULES[KXLOGM_COUNT] = {
    "ROOT", "DBWR", "AGGR", "FMGR", "HPSF", "SCAN", "CHDB", "TKDB", "CHGM", "FDRV", "CMMT",
    "FLTM", "NETW", "RSTR", "RLDB", "OSAL", "PRFS", "EXCP", "SPEC", "QOLA", "CLUP", "ERRS",
    "INTF", "MIRR", "IDLE", "BLCK", "SADM", "TOOL", "ADTI", "MVMT", "MVAG", "CTXM", "PROC",
    "BRSH", "SHSS", "EVTS", "VOLS", "REPL", "ASVC", "AAPI", "ADST", "AGST", "WEBR", "HTTP",
    "SMTP", "ALLO", "THRD", "AFIL", "ABMR", "WEBS", "SHTD", "MULT"};

const char* const KXLOG_LEVELS[KXLOG_LEVEL_COUNT] = {"NFY", "EL2", "ERR", "WRN", "INF",
                                                     "DBG", "DBG", "DBG", "DGB", "DBG"};

std::atomic<KXLog*> KXLog::_singleton{nullptr};

KXLog::KXLog() : _cb(&_defCb) {
  _init();
}

// Double-checked creation: the pointer is read again under the guard, so threads that all missed
// in getLogger create only one logger. The release store pairs with getLogger's acquire load, so a
// thread that sees the pointer also sees a fully built logger.
KXLog* KXLog::createLogger() {
  if (!KXSingletonMutex::ready) {
    return nullptr;
  }
  KXLockGuard guard(KXSingletonMutex::_mutex);
  KXLog* logger = _singleton.load(std::memory_order_relaxed);
  if (logger == nullptr) {
    logger = new KXLog();
    _singleton.store(logger, std::memory_order_release);
  }
  return logger;
}

// Swaps null in first, so the next getLogger builds a fresh logger with default thresholds and the
// built-in sink.
void KXLog::destroyLogger() {
  delete _singleton.exchange(nullptr, std::memory_order_acq_rel);
}

void KXLog::_init() {
  for (auto& threshold : _levels) {
    threshold.store(KXLOG_DEFAULT_THRESHOLD, std::memory_order_relaxed);
  }
}

namespace {

// One entry of a level string: four upper-case letters, ':', a digit, ';'.
constexpr int kEntryLength = 7;

bool isEntry(const char* p) {
  for (int i = 0; i < 4; ++i) {
    if (p[i] < 'A' || p[i] > 'Z') {
      return false;
    }
  }
  return p[4] == ':' && p[5] >= '0' && p[5] <= '9' && p[6] == ';';
}

bool endsLevelString(char c) {
  return c == '\0' || c == '\n' || c == '\r' || c == ' ';
}

}  // namespace

void KXLog::setLevels(const char* config) {
  KXLockGuard guard(_lock);
  try {
    _init();
    const char* p = config;
    // For "3;OSAL:4;" the pointer moves on to "OSAL:4;". For "12;ROOT:5;" p[1] is '2', so nothing
    // is skipped and the entry check then fails on '1'.
    if (p[0] >= '0' && p[0] <= '9' && p[1] == ';') {
      p += 2;  // a leading "<digit>;" is accepted and not used
    }
    while (!endsLevelString(*p)) {
      // isEntry stops at the first byte that does not fit, so it never reads
      // past the terminator of a short string.
      if (!isEntry(p)) {
        std::fprintf(stderr, "KXLog::readConfig -> bad config ([...];%s)\n", p);
        std::fflush(stderr);
        return;
      }
      // The digit gives thresholds 0 to 9. A label that matches no module changes nothing, and a
      // module named twice keeps its later value.
      const int threshold = p[5] - '0';
      for (int module = 0; module < KXLOGM_COUNT; ++module) {
        if (std::char_traits<char>::compare(KXLOG_MODULES[module], p, 4) == 0) {
          _levels[module].store(threshold, std::memory_order_relaxed);
        }
      }
      p += kEntryLength;
    }
  } catch (...) {
    std::fprintf(stderr, "KXLog::readConfig -> Undefined error\n");
    std::fflush(stderr);
  }
}

void KXLog::prepareLog(KXLogMType module, int level, const char* file, int line,
                       const char* function) {
  KXLogCb* const cb = _cb.load(std::memory_order_acquire);
  // The sink may have been set to null after the statement's enabled() check, so it is read again
  // here.
  if (cb == nullptr) {
    return;
  }
  unsigned int pid = 0;
  unsigned long long threadId = 0;
  osal_getPid(&pid);
  osal_getThreadID(&threadId);
  // The statement ended its message with a NUL, so the buffer's start is the
  // message: it is handed over in place, without a copy.
  cb->log(pid, threadId, KXLOG_MODULES[module], KXLOG_LEVELS[level], file, line, function,
          _stream.message());
}

void KXLog::reportMissed(const char* function, int line) {
  std::fprintf(stderr, "Log error (missed): %s (line %d)\n", function, line);
  std::fflush(stderr);
}

void KXLog::KXLogDefCb::log(unsigned int pid, unsigned long long threadId, const char* module,
                            const char* level, const char* file, int line, const char* /*function*/,
                            const char* message) {
  std::fprintf(stdout, "0x%x,0x%llx - %s:%s [ %s:%d ] - %s\n", pid, threadId, module, level, file,
               line, message);
  std::fflush(stdout);
}
