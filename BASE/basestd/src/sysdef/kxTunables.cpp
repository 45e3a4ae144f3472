/*
 * Reads "NAME = value" lines from a NUL-terminated text and writes the values into a caller's
 * table of typed tunables. A first pass collects every well-formed line into a name-to-value map,
 * keeping the first value per name; a second pass walks the table in order, looks each name up and
 * converts the text by the entry's type: bool, string, or 32- or 64-bit number clamped to the
 * entry's range. Bad lines and bad values are logged and skipped without stopping the rest.
 */
#include "BASE/basestd/src/sysdef/kxTunables.h"

#include <map>
#include <string>

#include "BASE/basestd/src/log/KXLog.h"
#include "BASE/basestd/src/tools/KXException.h"
#include "BASE/basestd/src/tools/KXSys.h"

static const char kLogSource[] = "BASE/basestd/src/sysdef/kxTunables";

namespace {

// Name buffer: a name of 65 characters or more is refused.
constexpr unsigned int kNameSize = 65;
// Number parsing stops before a digit that could overflow 64 bits.
constexpr std::uint64_t kTruncateAt = 1ULL << 60;
constexpr std::uint64_t kMaxU32 = 4294967295ULL;

using Values = std::map<std::string, std::string>;

// NUL counts as a line end, so every scan also stops at the end of the text.
bool isLineEnd(unsigned char c) {
  return c == '\0' || c == '\n' || c == '\r';
}

// Only upper-case letters, digits and underscore form a name; "max = 1" has no name and is
// refused.
bool isNameChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

const unsigned char* skipSpaces(const unsigned char* p) {
  while (*p == ' ') {
    ++p;
  }
  return p;
}

// Moves to the end of the line, then past every line feed and carriage
// return: empty lines and both line-end conventions are passed over.
const unsigned char* skipLine(const unsigned char* p) {
  while (!isLineEnd(*p)) {
    ++p;
  }
  while (*p == '\n' || *p == '\r') {
    ++p;
  }
  return p;
}

// Copies `size` bytes (at most, stopping at the text's NUL) into `buffer`;
// false when the copy failed (reported as "ECSP").
bool copyOut(unsigned char* buffer, const unsigned char* text, unsigned int size) {
  return KX_TRACE_SWALLOW(KX_TRACE_ECSP, [&] { KXSys::strncpy(buffer, text, size, false); });
}

// Reads the line that starts at `p` into `values` (the first occurrence of a
// name wins) and returns the start of the next line.
const unsigned char* readLine(const unsigned char* p, Values& values) {
  p = skipSpaces(p);
  if (p[0] == '/' && p[1] == '/') {
    KXLOG(KXLOGM_PRFS, KXLOG_INF, "Tunables - // comment found -> skip line");
    return skipLine(p);
  }

  // The name is measured in a copy; p still points at the line in the text.
  unsigned char name[kNameSize];
  if (!copyOut(name, p, kNameSize)) {
    KXLOG(KXLOGM_PRFS, KXLOG_ERR, "Tunables - cannot read name -> skip line");
    return skipLine(p);
  }
  unsigned int length = 0;
  while (length < kNameSize && isNameChar(name[length])) {
    ++length;
  }
  // Zero name characters means the line does not start with a name; 65 means the name filled the
  // buffer, so it is 65 characters or longer. Example: "A_1 = 7" gives length 3 and key "A_1".
  if (length == 0 || length == kNameSize) {
    KXLOG(KXLOGM_PRFS, KXLOG_ERR,
          "Tunables - bad read name -> skip line : " << KXLogBlob(name, length));
    return skipLine(p);
  }
  const std::string key(reinterpret_cast<const char*>(name), length);

  // Only spaces may sit between the name and '='; any other byte is reported with its hex value.
  p = skipSpaces(p + length);
  if (*p != '=') {
    KXLOG(KXLOGM_PRFS, KXLOG_ERR,
          "Tunables - cannot find '=' ('0x" << KXStreamLogger::HEX << static_cast<unsigned int>(*p)
                                            << KXStreamLogger::DEC << "') for key = \"" << key
                                            << "\" -> skip line");
    return skipLine(p);
  }
  p = skipSpaces(p + 1);

  // The buffer starts as KX_TUNABLE_STR_SIZE NUL bytes, so a copy that stops at the text's end
  // leaves a NUL that ends the scan below.
  std::string value(KX_TUNABLE_STR_SIZE, '\0');
  unsigned char* buffer = reinterpret_cast<unsigned char*>(&value[0]);
  if (!copyOut(buffer, p, KX_TUNABLE_STR_SIZE)) {
    KXLOG(KXLOGM_PRFS, KXLOG_ERR, "Tunables - cannot read value -> skip line");
    return skipLine(p);
  }
  length = 0;
  // The value runs to the line end with trailing spaces kept; a value with no line end within
  // KX_TUNABLE_STR_SIZE bytes is refused rather than truncated.
  while (length < KX_TUNABLE_STR_SIZE && !isLineEnd(buffer[length])) {
    ++length;
  }
  if (length == KX_TUNABLE_STR_SIZE) {
    KXLOG(
        KXLOGM_PRFS, KXLOG_ERR,
        "Tunables - read value too long -> skip line : " << KXLogBlob(buffer, KX_TUNABLE_STR_SIZE));
    return skipLine(p);
  }
  value.resize(length);
  KXLOG(KXLOGM_PRFS, KXLOG_DBG,
        "Tunables - value found for key = \"" << key << "\" -> \"" << value << "\"");
  // emplace leaves an existing key untouched, so a later line with the same name is ignored.
  values.emplace(key, value);
  return skipLine(p);
}

// A decimal number read up to the first non-digit (0 when there is none),
// truncated before it could overflow 64 bits.
std::uint64_t parseNumber(const KXTunablesS& tunable, const std::string& text) {
  std::uint64_t number = 0;
  for (const char* p = text.c_str(); isDigit(*p); ++p) {
    // Checked before each digit: any number below 2^60, times 10 plus 9, still fits in 64 bits, so
    // the digits read so far are kept and the rest dropped. For "123abc" the loop stops at 'a' and
    // returns 123.
    if (number >= kTruncateAt) {
      KXLOG(KXLOGM_PRFS, KXLOG_ERR,
            "Tunables - \"" << tunable.name << "\" -> Value too big for u64 (\"" << text
                            << "\") ; truncate to " << number);
      break;
    }
    number = number * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  return number;
}

void applyNumber(const KXTunablesS& tunable, const std::string& text) {
  std::uint64_t number = parseNumber(tunable, text);
  // Range clamp first: with max 10, "25" becomes 10; a text with no leading digit parses to 0 and
  // is raised to min.
  if (number > tunable.max) {
    KXLOG(KXLOGM_PRFS, KXLOG_WRN,
          "Tunables - \"" << tunable.name << "\" -> Value too big for max = " << tunable.max << " ("
                          << number << ") ; set to max value");
    number = tunable.max;
  } else if (number < tunable.min) {
    KXLOG(KXLOGM_PRFS, KXLOG_WRN,
          "Tunables - \"" << tunable.name << "\" -> Value too low for min = " << tunable.min << " ("
                          << number << ") ; set to min value");
    number = tunable.min;
  }
  if (tunable.type == KX_TUNABLE_TYPE_U64) {
    *static_cast<std::uint64_t*>(tunable.value) = number;
    KXLOG(KXLOGM_PRFS, KXLOG_INF,
          "Tunables - \"" << tunable.name << "\" -> Value (U64) updated to : " << number);
    return;
  }
  // A U32 entry whose max is above 4294967295 can pass the range clamp with a larger number, so it
  // is clamped again before the narrowing store.
  if (number > kMaxU32) {
    KXLOG(KXLOGM_PRFS, KXLOG_ERR,
          "Tunables - \"" << tunable.name << "\" -> Value too big for u32 (" << number
                          << ") ; set to max u32");
    number = kMaxU32;
  }
  *static_cast<std::uint32_t*>(tunable.value) = static_cast<std::uint32_t>(number);
  KXLOG(KXLOGM_PRFS, KXLOG_INF,
        "Tunables - \"" << tunable.name << "\" -> Value (U32) updated to : " << number);
}

void apply(const KXTunablesS& tunable, const std::string& text) {
  switch (tunable.type) {
    case KX_TUNABLE_TYPE_BOOL:
      // Only the exact words are accepted; "TRUE", "1" or "true" followed by a space leave the
      // value unchanged.
      if (text == "true" || text == "false") {
        *static_cast<bool*>(tunable.value) = (text == "true");
        KXLOG(KXLOGM_PRFS, KXLOG_INF,
              "Tunables - \"" << tunable.name << "\" -> Value (BOOL) updated to " << text);
      } else {
        KXLOG(KXLOGM_PRFS, KXLOG_ERR,
              "Tunables - \"" << tunable.name
                              << "\" -> Value (BOOL) cannot be updated (bad value) : \"" << text
                              << "\"");
      }
      break;
    case KX_TUNABLE_TYPE_STR:
      // The text is copied into the entry's buffer of KX_TUNABLE_STR_SIZE bytes; a failed copy is
      // logged and the success message skipped.
      if (KX_TRACE_SWALLOW(KX_TRACE_ECSP, [&] {
            KXSys::strncpy(static_cast<unsigned char*>(tunable.value),
                           reinterpret_cast<const unsigned char*>(text.c_str()),
                           KX_TUNABLE_STR_SIZE, true);
          })) {
        KXLOG(
            KXLOGM_PRFS, KXLOG_INF,
            "Tunables - \"" << tunable.name << "\" -> Value (STR) updated to : \"" << text << "\"");
      } else {
        KXLOG(KXLOGM_PRFS, KXLOG_ERR,
              "Tunables - \""
                  << tunable.name
                  << "\" -> Error updating with string (inconsistant truncated value) : \"" << text
                  << "\"");
      }
      break;
    case KX_TUNABLE_TYPE_U32:
    case KX_TUNABLE_TYPE_U64:
      applyNumber(tunable, text);
      break;
    // Unknown types are logged and left unchanged.
    default:
      KXLOG(KXLOGM_PRFS, KXLOG_ERR, "Tunables - unmanaged type = " << tunable.type);
      break;
  }
}

}  // namespace

void KXTunables::tunablesUpdate(const unsigned char* text, KXTunablesS* table, unsigned int count) {
  // A null text or table changes nothing and logs nothing.
  if (text == nullptr || table == nullptr) {
    return;  // nothing to apply
  }
  // Any exception from parsing or applying is caught and logged, so the caller never sees one;
  // entries applied before it keep their new values.
  try {
    // Pass 1: the whole text into name -> value.
    Values values;
    // readLine returns either the start of the next line or the text's NUL, so the loop ends at
    // the terminator.
    for (const unsigned char* p = text; *p != '\0';) {
      p = readLine(p, values);
    }
    // Pass 2: the values onto the table, in table order.
    for (unsigned int i = 0; i < count; ++i) {
      const KXTunablesS& tunable = table[i];
      if (tunable.name == nullptr) {
        continue;
      }
      // Lookup is exact and case-sensitive; two entries with the same name both receive the value.
      const Values::const_iterator found = values.find(tunable.name);
      if (found != values.end()) {
        apply(tunable, found->second);
      }
    }
  } catch (...) {
    KXLOG(KXLOGM_PRFS, KXLOG_ERR, "Tunables - unexpected error while updating");
  }
}
