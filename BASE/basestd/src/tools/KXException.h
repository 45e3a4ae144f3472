// The toolkit's exception and its trace handlers.
//
// Error convention of the toolkit: a failure is logged at ERR in module EXCP
// with a message that begins with "NET: ", then thrown as KXException with
// code 1 (KX_THROW does both). Regions of code run under a trace handler that
// logs a KXException passing through it and rethrows or swallows it.
#ifndef BASE_BASESTD_SRC_TOOLS_KXEXCEPTION_H_
#define BASE_BASESTD_SRC_TOOLS_KXEXCEPTION_H_

#include <exception>

#include "BASE/basestd/src/log/KXLog.h"

enum : int {
  KX_EXCEPTION_ERROR = 1,    // logged at ERR by the trace handlers
  KX_EXCEPTION_WARNING = 2,  // logged at WRN
  KX_EXCEPTION_STDERR = 3,   // reported on standard error only
};

class KXException : public std::exception {
 public:
  explicit KXException(int code) : _code(code) {}
  int code() const noexcept { return _code; }

 private:
  int _code;
};

// The trace handlers and the labels of their records.
enum KXTraceKind : int {
  KX_TRACE_ECT,      // "ECT": logs and rethrows
  KX_TRACE_ECEPT,    // "ECEPT": logs and rethrows (second form)
  KX_TRACE_ECSP,     // "ECSP": logs and swallows; the caller goes on
  KX_TRACE_IGNORED,  // "EC ignored": logs and swallows
};

// Reports `e` as the trace handler `kind` does: for code 1 an ERR record in
// module EXCP of the label, " - " and the exception's address; for code 2 the
// same at WRN; for code 3 the bare label on standard error; nothing otherwise.
void kxTraceReport(const KXException& e, KXTraceKind kind, const char* file, int line);

// Runs `body`; a KXException leaving it is reported as `kind` and rethrown.
template <typename Body>
decltype(auto) kxTraceRethrow(KXTraceKind kind, const char* file, int line, Body&& body) {
  try {
    return body();
  } catch (KXException& e) {
    kxTraceReport(e, kind, file, line);
    throw;
  }
}

// Runs `body`; a KXException leaving it is reported as `kind` and dropped.
// Returns false when an exception was dropped.
template <typename Body>
bool kxTraceSwallow(KXTraceKind kind, const char* file, int line, Body&& body) {
  try {
    body();
    return true;
  } catch (KXException& e) {
    kxTraceReport(e, kind, file, line);
    return false;
  }
}

// The usual forms, naming the calling source file (`kLogSource`) and line.
// The body is variadic so that a lambda with top-level commas passes whole.
#define KX_TRACE(...) kxTraceRethrow(KX_TRACE_ECT, kLogSource, __LINE__, __VA_ARGS__)
#define KX_TRACE_AS(kind, ...) kxTraceRethrow((kind), kLogSource, __LINE__, __VA_ARGS__)
#define KX_TRACE_SWALLOW(kind, ...) kxTraceSwallow((kind), kLogSource, __LINE__, __VA_ARGS__)

// Logs "NET: " and the message parts at ERR in module EXCP, then throws
// KXException with code 1.
#define KX_THROW(...)                                      \
  do {                                                     \
    KXLOG(KXLOGM_EXCP, KXLOG_ERR, "NET: " << __VA_ARGS__); \
    throw KXException(KX_EXCEPTION_ERROR);                 \
  } while (0)

#endif  // BASE_BASESTD_SRC_TOOLS_KXEXCEPTION_H_
