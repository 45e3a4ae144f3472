#include "BASE/basestd/src/log/KXStreamLogger.h"

#include <cstdint>
#include <cstring>

KXStreamLogger::KXStreamLogger() {
  // A broken buffer surfaces as std::ios_base::failure, which the log
  // statement reports as a missed record instead of emitting garbage.
  _os.exceptions(std::ios_base::badbit);
}

namespace {

// Reads the write area's start of a string buffer, which the standard keeps
// protected; naming it through a derived class is what gives access.
struct WriteArea : std::stringbuf {
  static const char* start(const std::stringbuf* buffer) { return (buffer->*&WriteArea::pbase)(); }
};

}  // namespace

const char* KXStreamLogger::message() const {
  return WriteArea::start(_os.rdbuf());
}

void KXStreamLogger::clear() {
  // The state is reset first so that a stream left bad by the previous record
  // can still be rewound; the record starts with a good stream either way.
  _os.clear();
  _os.seekp(0);
  _os.clear();
}

KXStreamLogger& KXStreamLogger::operator<<(char c) {
  _os.put(c);
  return *this;
}

KXStreamLogger& KXStreamLogger::operator<<(unsigned char c) {
  _os.put(static_cast<char>(c));
  return *this;
}

KXStreamLogger& KXStreamLogger::operator<<(const char* s) {
  if (s == nullptr) {
    _os.write("(null)", 6);
  } else {
    _os.write(s, static_cast<std::streamsize>(std::strlen(s)));
  }
  return *this;
}

KXStreamLogger& KXStreamLogger::operator<<(const unsigned char* s) {
  return *this << reinterpret_cast<const char*>(s);
}

KXStreamLogger& KXStreamLogger::operator<<(const std::string& s) {
  _os.write(s.data(), static_cast<std::streamsize>(s.size()));
  return *this;
}

KXStreamLogger& KXStreamLogger::operator<<(bool b) {
  if (b) {
    _os.write("true", 4);
  } else {
    _os.write("false", 5);
  }
  return *this;
}

KXStreamLogger& KXStreamLogger::operator<<(const void* p) {
  _os.put('@');
  _os << std::hex << std::showbase << reinterpret_cast<std::uintptr_t>(p) << std::dec
      << std::noshowbase;
  return *this;
}

KXStreamLogger& KXStreamLogger::operator<<(short v) {
  _os << v;
  return *this;
}
KXStreamLogger& KXStreamLogger::operator<<(int v) {
  _os << v;
  return *this;
}
KXStreamLogger& KXStreamLogger::operator<<(long v) {
  _os << v;
  return *this;
}
KXStreamLogger& KXStreamLogger::operator<<(long long v) {
  _os << v;
  return *this;
}
KXStreamLogger& KXStreamLogger::operator<<(unsigned short v) {
  _os << v;
  return *this;
}
KXStreamLogger& KXStreamLogger::operator<<(unsigned int v) {
  _os << v;
  return *this;
}
KXStreamLogger& KXStreamLogger::operator<<(unsigned long v) {
  _os << v;
  return *this;
}
KXStreamLogger& KXStreamLogger::operator<<(unsigned long long v) {
  _os << v;
  return *this;
}
KXStreamLogger& KXStreamLogger::operator<<(float v) {
  _os << v;
  return *this;
}
KXStreamLogger& KXStreamLogger::operator<<(double v) {
  _os << v;
  return *this;
}
KXStreamLogger& KXStreamLogger::operator<<(long double v) {
  _os << v;
  return *this;
}

KXStreamLogger& KXStreamLogger::operator<<(Base base) {
  switch (base) {
    case OCT:
      _os << std::oct;
      break;
    case DEC:
      _os << std::dec;
      break;
    case HEX:
      _os << std::hex;
      break;
    default:
      _os << " < unknown base " << static_cast<unsigned int>(base) << " > ";
      break;
  }
  return *this;
}

KXStreamLogger& KXStreamLogger::operator<<(Spec spec) {
  if (spec == END_OF_LINE) {
    _os << std::endl;
  } else {
    _os << " < unknown spec " << static_cast<unsigned int>(spec) << " > ";
  }
  return *this;
}

KXStreamLogger& KXStreamLogger::operator<<(const KXStreamLoggerAdapter& adapter) {
  adapter._impl->print(_os);
  return *this;
}
