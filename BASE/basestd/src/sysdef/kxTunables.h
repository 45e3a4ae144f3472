// Tunables: named process-wide settings with a built-in default, overridden
// by a plain text of lines "NAME = value".
//
// The parser works on any table of descriptions; kxTunablesBase.h binds it to
// the base library's own settings. Every step is logged in module PRFS. Bad
// lines are reported and skipped, out-of-range numbers are clamped to their
// bounds, and the first line that names a setting wins.
#ifndef BASE_BASESTD_SRC_SYSDEF_KXTUNABLES_H_
#define BASE_BASESTD_SRC_SYSDEF_KXTUNABLES_H_

#include <cstdint>

#include "BASE/basestd/src/sysdef/kxdefs.h"

// Buffer size of a string setting: up to 8192 characters and the terminator.
constexpr unsigned int KX_TUNABLE_STR_SIZE = 8193;

// Description of one setting.
struct KXTunablesS {
  std::uint64_t min;  // numeric types only
  std::uint64_t max;  // numeric types only
  KXTunableType type;
  // The variable holding the value: a bool, a std::uint32_t, a std::uint64_t
  // or a char buffer of KX_TUNABLE_STR_SIZE bytes, by `type`.
  void* value;
  const char* name;  // upper-case letters, digits and "_"
};

class KXTunables {
 public:
  KXTunables() = delete;

  // Applies the NUL-terminated override `text` to the first `count`
  // descriptions of `table`. Never fails: problems are logged.
  //
  // Text format: one setting per line (line feed, carriage return or both),
  // NAME, optional spaces, "=", optional spaces, then the value up to the end
  // of the line (trailing spaces belong to it). A name is 1 to 64 characters
  // "A"-"Z", "0"-"9", "_"; a value at most 8192 characters. Lines whose first
  // non-space characters are "//" are comments. Booleans are exactly "true"
  // or "false"; numbers are decimal, read up to the first non-digit.
  static void tunablesUpdate(const unsigned char* text, KXTunablesS* table, unsigned int count);
};

#endif  // BASE_BASESTD_SRC_SYSDEF_KXTUNABLES_H_
