// KXSys: clock and identity queries, sleeps, random numbers, exits and
// sequence numbers (the guarded primitives are in KXSys.cpp).
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <iostream>

#include "BASE/basestd/src/osal/osal_sys.h"
#include "BASE/basestd/src/tools/KXException.h"
#include "BASE/basestd/src/tools/KXSys.h"
#include "BASE/basestd/src/tools/KXTerm.h"

static const char kLogSource[] = "BASE/basestd/src/tools/KXSys";

std::atomic<bool> KXSys::_randInit{false};
std::atomic<unsigned long long> KXSys::_uniqID{0};

namespace {

// Longest single osal_doSleep call; sleepMs cuts longer waits into pieces of this size.
constexpr unsigned int kSliceMs = 1000;
constexpr unsigned short kExitRLDB = 97;

// A time-zone offset from `query`; a failure is logged, reported as "ECSP" and gives 0.
int tzOffsetOrZero(int (*query)(int*)) {
  // Starts at 0 and is returned with whatever value query left in it.
  int offset = 0;
  // KX_TRACE_SWALLOW records the throw below under the ECSP trace and does not rethrow it, so
  // callers never see an exception.
  KX_TRACE_SWALLOW(KX_TRACE_ECSP, [&] {
    if (query(&offset) != 0) {
      KX_THROW("Cannot get timezone offset");
    }
  });
  return offset;
}

bool terminationRequested(KXTermIntf* term, const char* label) {
  // A null term never ends a sleep early.
  if (term == nullptr || !term->chkTerminate()) {
    return false;
  }
  KXLOG(KXLOGM_IDLE, KXLOG_DBG,
        "Sleep interrupted due to requested termination : \"" << label << "\"");
  return true;
}

// Throws the error of a failed RAND_bytes call (result 0 or -1) for `what`.
[[noreturn]] void throwRandError(int rc, const char* what) {
  if (rc == 0) {
    // ERR_get_error takes the oldest code in OpenSSL's thread error queue and appends it to the
    // message.
    KX_THROW(what << ": RAND_bytes error : " << ERR_get_error());
  }
  KX_THROW(what << ": RAND_bytes error (not supported by the current RAND method)");
}

}  // namespace

unsigned long long KXSys::timeMs() {
  return KX_TRACE([] {
    unsigned long long ms = 0;
    if (osal_getMs(&ms) != 0) {
      KX_THROW("timeMs: Cannot get time in ms");
    }
    return ms;
  });
}

unsigned int KXSys::getPID() {
  return KX_TRACE([] {
    unsigned int pid = 0;
    if (osal_getPid(&pid) != 0) {
      KX_THROW("getPID: Cannot get PID");
    }
    return pid;
  });
}

int KXSys::getTZOffset() {
  return tzOffsetOrZero(osal_getTZOffset);
}

int KXSys::getIniTZOffset() {
  return tzOffsetOrZero(osal_getIniTZOffset);
}

unsigned long long KXGetCurrentThreadId() {
  return KX_TRACE([] {
    unsigned long long id = 0;
    if (osal_getThreadID(&id) != 0) {
      KX_THROW("osal_getThreadID failure");
    }
    return id;
  });
}

void KXSys::sleepMs(unsigned int ms, KXTermIntf* term, const char* label) {
  KXLOG(KXLOGM_IDLE, KXLOG_INF, "sleep " << ms << " ms : \"" << label << "\"");
  while (ms != 0) {
    // Example: 2500 ms gives slices of 1000, 1000 and 500.
    const unsigned int slice = std::min(ms, kSliceMs);
    // Asked before each slice and never after the last, so a request arriving during the final
    // slice does not shorten the sleep.
    if (terminationRequested(term, label)) {
      return;
    }
    // Counted down before sleeping, so a failed slice is logged and skipped rather than retried.
    ms -= slice;
    if (osal_doSleep(slice) < 0) {
      KXLOG(KXLOGM_IDLE, KXLOG_EL2, "Cannot sleep " << ms << " ms");
    }
  }
}

void KXSys::sleep(unsigned int seconds, KXTermIntf* term, const char* label) {
  KXLOG(KXLOGM_IDLE, KXLOG_INF, "sleep " << seconds << " s : \"" << label << "\"");
  for (unsigned int i = 0; i < seconds; ++i) {
    if (terminationRequested(term, label)) {
      return;
    }
    // The inner call gets no term, so term is asked once per second here; each second also writes
    // its own "sleep 1000 ms" record.
    sleepMs(kSliceMs, nullptr, label);
  }
}

TimeoutTerminator::TimeoutTerminator(unsigned long long timeoutMs)
    : _start(KXSys::timeMs()), _timeout(timeoutMs) {}

bool TimeoutTerminator::chkTerminate() {
  const unsigned long long now = KXSys::timeMs();
  // A clock set back before the start counts as no time passed, not as an
  // enormous elapsed time.
  const unsigned long long elapsed = now >= _start ? now - _start : 0;
  // A timeout of 0 answers true on the first query.
  return elapsed >= _timeout;
}

void KXSys::_initRandom() {
  // Seeds only while the flag is false; tests clear the flag to force a fresh seed.
  if (!_randInit.load()) {
    const unsigned long long seed = timeMs();
    RAND_seed(&seed, sizeof seed);
    _randInit.store(true);
  }
}

unsigned long long KXSys::KXRand() {
  return KX_TRACE([] {
    _initRandom();
    unsigned long long value = 0;
    // A draw of 0 is discarded and drawn again, so each extra draw is one more RAND_bytes call.
    while (value == 0) {
      const int rc = RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
      if (rc != 1) {
        throwRandError(rc, "random (init)");
      }
    }
    return value;
  });
}

void KXSys::KXRand(void* buffer, unsigned short length) {
  KX_TRACE([&] {
    _initRandom();
    // length is an unsigned short, so one call fills at most 65535 bytes; 0 is accepted.
    const int rc = RAND_bytes(static_cast<unsigned char*>(buffer), length);
    if (rc != 1) {
      throwRandError(rc, "random");
    }
  });
}

void KXSys::exitNoErr() {
  osal_exit(0);
}

void KXSys::exitErr(unsigned short status) {
  osal_exit(status);
}

void KXSys::exitRLDB() {
  osal_exit(kExitRLDB);
}

unsigned long long KXSys::getWeakSeqID() {
  // compare_exchange_strong lets only one of several first callers store the time; the others keep
  // the value it wrote.
  if (_uniqID.load() == 0) {
    unsigned long long unset = 0;
    _uniqID.compare_exchange_strong(unset, timeMs());
  }
  // fetch_add returns the value before the increment. Example: seeded with time T, the first call
  // returns T and leaves T+1.
  return _uniqID.fetch_add(1);
}

void KXSys::dbg__printStackAddr(const char* label) {
  // The address of this local marks the current stack position.
  const char here = 0;
  std::cout << (label != nullptr ? label : "(null)")
            << " -> addr = " << static_cast<const void*>(&here) << std::endl;
}
