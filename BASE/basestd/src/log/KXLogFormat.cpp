/*
 * Turns log arguments into text for the message builder. Enumerations are looked up by value in
 * small name tables. Blobs and head-and-tail strings write straight into the builder's underlying
 * ostringstream, while string tables insert each item through the builder. A blob's text is built
 * in a local string from fixed digit tables, so the stream's base, fill and case flags do not
 * change it; afterwards the stream is put back to decimal with blank fill.
 */
#include "BASE/basestd/src/log/KXLogFormat.h"

#include <cstdio>
#include <string>

#include "BASE/basestd/src/tools/KXSys.h"

namespace {

struct EnumName {
  int value;
  const char* name;
};

constexpr EnumName kFileTypes[] = {
    {KX_FILETYPE_REG, "KX_FILETYPE_REG"},         {KX_FILETYPE_DIR, "KX_FILETYPE_DIR"},
    {KX_FILETYPE_SYMLINK, "KX_FILETYPE_SYMLINK"}, {KX_FILETYPE_NOTEXISTS, "KX_FILETYPE_NOTEXISTS"},
    {KX_FILETYPE_EFS, "KX_FILETYPE_EFS"},         {KX_FILETYPE_FIFO, "KX_FILETYPE_FIFO"},
    {KX_FILETYPE_SOCK, "KX_FILETYPE_SOCK"},       {KX_FILETYPE_BSPE, "KX_FILETYPE_BSPE"},
    {KX_FILETYPE_CSPE, "KX_FILETYPE_CSPE"},       {KX_FILETYPE_DOOR, "KX_FILETYPE_DOOR"},
    {KX_FILETYPE_UNKNOWN, "KX_FILETYPE_UNKNOWN"}, {KX_FILETYPE_OUTOFPROT, "KX_FILETYPE_OUTOFPROT"},
    {KX_FILETYPE_ERROR, "KX_FILETYPE_ERROR"},     {KX_FILETYPE_RAWDISK, "KX_FILETYPE_RAWDISK"},
    {KX_FILETYPE_RAWVOL, "KX_FILETYPE_RAWVOL"},   {KX_FILETYPE_MNTPOINT, "KX_FILETYPE_MNTPOINT"},
};

constexpr EnumName kOpenModes[] = {
    {KX_OPENMODE_RWNOTEXISTING, "KX_OPENMODE_RWNOTEXISTING"},
    {KX_OPENMODE_RWEXISTING, "KX_OPENMODE_RWEXISTING"},
    {KX_OPENMODE_RWCANCREATE, "KX_OPENMODE_RWCANCREATE"},
    {KX_OPENMODE_RDONLY, "KX_OPENMODE_RDONLY"},
};

constexpr EnumName kTunableTypes[] = {
    {KX_TUNABLE_TYPE_UNDEF, "KX_TUNABLE_TYPE_UNDEF"},
    {KX_TUNABLE_TYPE_BOOL, "KX_TUNABLE_TYPE_BOOL"},
    {KX_TUNABLE_TYPE_U32, "KX_TUNABLE_TYPE_U32"},
    {KX_TUNABLE_TYPE_U64, "KX_TUNABLE_TYPE_U64"},
    {KX_TUNABLE_TYPE_STR, "KX_TUNABLE_TYPE_STR"},
};

// Linear search: the first entry with the value wins, and a value in no entry yields null.
template <size_t N>
const char* findName(const EnumName (&table)[N], int value) {
  for (const EnumName& entry : table) {
    if (entry.value == value) {
      return entry.name;
    }
  }
  return nullptr;
}

// Prints the enumerator's name, or `unknownPrefix` and the number (as an int,
// in the stream's current base).
template <size_t N>
KXStreamLogger& printEnum(KXStreamLogger& out, const EnumName (&table)[N], int value,
                          const char* unknownPrefix) {
  if (const char* name = findName(table, value)) {
    return out << name;
  }
  // The value goes through the builder as an int, so a builder in hex prints 26 as "1a".
  return out << unknownPrefix << value;
}

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr std::uint64_t kDumpLineBytes = 16;

// Leaves the stream as both blob formats promise: decimal, no upper-case or
// show-base flag, blank fill.
void restoreStream(std::ostringstream& stream) {
  stream << std::dec;
  stream.unsetf(std::ios_base::uppercase | std::ios_base::showbase);
  stream.fill(' ');
}

}  // namespace

KXStreamLogger& operator<<(KXStreamLogger& out, KXFileType type) {
  return printEnum(out, kFileTypes, type, "KX_FILETYPE_UNKNOWN_");
}

KXStreamLogger& operator<<(KXStreamLogger& out, KXOpenMode mode) {
  return printEnum(out, kOpenModes, mode, "KX_OPENMODE_UNKNOWN_");
}

KXStreamLogger& operator<<(KXStreamLogger& out, KXTunableType type) {
  return printEnum(out, kTunableTypes, type, "KX_TUNABLE_TYPE_UNKNOWN_");
}

void KXLogBlob::print(std::ostringstream& stream) const {
  // Null data or zero length prints "UNDEF" and returns before the stream state is reset.
  if (_length == 0 || _data == nullptr) {
    stream << "UNDEF";
    return;
  }
  // The offset skips leading bytes: data {0A FF 00} with offset 1 and length 2 prints "0xff00".
  const unsigned char* bytes = static_cast<const unsigned char*>(_data) + _offset;
  std::string text;
  if (_format == INLINE) {
    text.reserve(2 + 2 * _length);
    text += "0x";
    for (std::uint64_t i = 0; i < _length; ++i) {
      text += kLowerDigits[bytes[i] >> 4];
      text += kLowerDigits[bytes[i] & 0x0F];
    }
  } else if (_format == DUMP) {
    // Rounds up: 17 bytes make 2 lines, and 16 bytes make 1.
    const std::uint64_t lines = (_length + kDumpLineBytes - 1) / kDumpLineBytes;
    text.reserve(lines * 80);
    for (std::uint64_t line = 0; line < lines; ++line) {
      const std::uint64_t offset = line * kDumpLineBytes;
      if (_length > kDumpLineBytes) {
        text += '\n';  // a multi-line dump starts every line on a new line
      }
      char offsetText[24];
      // %04llX pads to four digits but grows past them, so offset 0x10000 prints as "10000".
      std::snprintf(offsetText, sizeof offsetText, "%04llX   ",
                    static_cast<unsigned long long>(offset));
      text += offsetText;
      for (std::uint64_t i = offset; i < offset + kDumpLineBytes; ++i) {
        if (i < _length) {
          text += kUpperDigits[bytes[i] >> 4];
          text += kUpperDigits[bytes[i] & 0x0F];
          text += ' ';
        } else {
          // Missing bytes of the last line still take three blanks each, so the character column
          // lines up. Three bytes leave 13 slots, which is 39 blanks.
          text += "   ";
        }
      }
      text += "   ";
      for (std::uint64_t i = offset; i < offset + kDumpLineBytes && i < _length; ++i) {
        // Only printable ASCII 0x20 to 0x7E is shown; newline 0x0A and 0x7F become '.'.
        text += (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? static_cast<char>(bytes[i]) : '.';
      }
    }
  } else {
    return;  // unknown formats print nothing
  }
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  restoreStream(stream);
}

void KXLogHStr::print(std::ostringstream& stream) const {
  if (_str == nullptr) {
    stream << "\"<null>\"";
    return;
  }
  const char* text = reinterpret_cast<const char*>(_str);
  const std::uint64_t length = KXSys::strlen(_str);
  // The sum is taken in 64 bits, so two large counts cannot wrap. "abcd" with head 3 and tail 2
  // has length 4 < 5 and prints quoted whole. "abcde" has length 5, which is not less, so it
  // prints "abc...de". An empty string with 0 and 0 prints "...".
  if (length < static_cast<std::uint64_t>(_head) + _tail) {
    stream << '"';
    stream.write(text, static_cast<std::streamsize>(length));
    stream << '"';
    return;
  }
  stream.write(text, _head);
  stream << "...";
  stream.write(text + length - _tail, _tail);
}

KXStreamLogger& operator<<(KXStreamLogger& out, const KXLogBlob& blob) {
  // Writes straight to the underlying stream, bypassing the builder's own inserters.
  blob.print(out.stream());
  return out;
}

KXStreamLogger& operator<<(KXStreamLogger& out, const KXLogHStr& str) {
  str.print(out.stream());
  return out;
}

KXStreamLogger& operator<<(KXStreamLogger& out, const KXLogTabl<const unsigned char*>& table) {
  for (std::uint32_t i = 0; i < table._count; ++i) {
    // The separator goes only between items: 3 items give "a, b, c", 1 item gives "a", and 0 items
    // give nothing.
    if (i != 0) {
      out << table._separator;
    }
    out << table._items[i];
  }
  return out;
}
