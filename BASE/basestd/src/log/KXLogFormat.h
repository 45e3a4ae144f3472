// Inserters of the message builder for values that need more than standard
// stream formatting: the shared enumerations by name, a hexadecimal dump of a
// memory block, an abbreviated string and a joined list of strings.
#ifndef BASE_BASESTD_SRC_LOG_KXLOGFORMAT_H_
#define BASE_BASESTD_SRC_LOG_KXLOGFORMAT_H_

#include <cstdint>
#include <sstream>

#include "BASE/basestd/src/log/KXStreamLogger.h"
#include "BASE/basestd/src/sysdef/kxdefs.h"

// Enumerations print their enumerator's name; an undefined value prints
// "KX_FILETYPE_UNKNOWN_" (or the type's own prefix) and the number.
KXStreamLogger& operator<<(KXStreamLogger& out, KXFileType type);
KXStreamLogger& operator<<(KXStreamLogger& out, KXOpenMode mode);
KXStreamLogger& operator<<(KXStreamLogger& out, KXTunableType type);

// A view of a caller's memory block, printed as a hexadecimal dump (format 0,
// lines of 16 bytes with offsets and a character column) or inline (format 1,
// "0x" and lower-case digits). Does not own the bytes.
class KXLogBlob : public KXStreamLoggerImpl {
 public:
  enum Format : std::int32_t { DUMP = 0, INLINE = 1 };

  KXLogBlob(const void* data, std::uint64_t length, std::uint64_t offset = 0,
            std::int32_t format = DUMP)
      : _data(data), _length(length), _offset(offset), _format(format) {}

  void print(std::ostringstream& stream) const override;

  const void* _data;
  std::uint64_t _length;
  std::uint64_t _offset;
  std::int32_t _format;
};

// A string shown whole between double quotes when it is shorter than
// head + tail characters, otherwise as its head, "..." and its tail.
class KXLogHStr : public KXStreamLoggerImpl {
 public:
  KXLogHStr(const unsigned char* str, std::uint32_t head, std::uint32_t tail)
      : _str(str), _head(head), _tail(tail) {}

  void print(std::ostringstream& stream) const override;

  const unsigned char* _str;
  std::uint32_t _head;  // at most 65535
  std::uint32_t _tail;  // at most 65535
};

// A list of strings joined by a separator.
template <typename T>
struct KXLogTabl {
  const T* _items;
  std::uint32_t _count;
  const char* _separator;
};

KXStreamLogger& operator<<(KXStreamLogger& out, const KXLogBlob& blob);
KXStreamLogger& operator<<(KXStreamLogger& out, const KXLogHStr& str);
KXStreamLogger& operator<<(KXStreamLogger& out, const KXLogTabl<const unsigned char*>& table);

#endif  // BASE_BASESTD_SRC_LOG_KXLOGFORMAT_H_
