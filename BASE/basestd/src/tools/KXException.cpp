/*
 * Turns a KXException passing a trace handler into one report chosen by its code: an EXCP record
 * at ERR or WRN holding the handler's label and the exception's address, or the bare label on
 * standard error; other codes report nothing.
 */
#include "BASE/basestd/src/tools/KXException.h"

#include <cstdio>

namespace {

const char* traceLabel(KXTraceKind kind) {
  switch (kind) {
    case KX_TRACE_ECT:
      return "ECT";
    case KX_TRACE_ECEPT:
      return "ECEPT";
    case KX_TRACE_ECSP:
      return "ECSP";
    case KX_TRACE_IGNORED:
      return "EC ignored";
  }
  // A value outside the four kinds, such as an int cast to KXTraceKind, gets the generic label.
  return "EC";
}

}  // namespace

void kxTraceReport(const KXException& e, KXTraceKind kind, const char* file, int line) {
  const char* label = traceLabel(kind);
  // The address identifies the exception object, so records of one exception can be matched along
  // its path.
  const void* address = &e;
  switch (e.code()) {
    case KX_EXCEPTION_ERROR:
      KXLOG_AT(file, line, KXLOGM_EXCP, KXLOG_ERR, label << " - " << address);
      break;
    case KX_EXCEPTION_WARNING:
      KXLOG_AT(file, line, KXLOGM_EXCP, KXLOG_WRN, label << " - " << address);
      break;
    case KX_EXCEPTION_STDERR:
      std::fprintf(stderr, "%s\n", label);
      // Flushed so the label appears at once, even if the process ends soon after.
      std::fflush(stderr);
      break;
    default:
      break;
  }
}
