// The message builder of the logger and the interface of objects that print
// themselves into a message.
//
// One KXStreamLogger serves every record of the process. Its stream is never
// reallocated between records: clear() only rewinds it, and formatting state
// (base, fill, width, flags) carries over from one record to the next. A
// record therefore ends at the NUL that the log statement inserts last.
#ifndef BASE_BASESTD_SRC_LOG_KXSTREAMLOGGER_H_
#define BASE_BASESTD_SRC_LOG_KXSTREAMLOGGER_H_

#include <sstream>
#include <string>

#include "BASE/basestd/src/sysdef/kxdefs.h"

// An object that can print itself into a log message.
class KXStreamLoggerImpl : public kx_interface_base_qualifier {
 public:
  virtual void print(std::ostringstream& stream) const = 0;
};

// Wraps a printable object so that it can be inserted into a message:
//   KXLOG(KXLOGM_ROOT, KXLOG_NFY, "Available version is " << KXStreamLoggerAdapter(version));
class KXStreamLoggerAdapter {
 public:
  explicit KXStreamLoggerAdapter(const KXStreamLoggerImpl& impl) : _impl(&impl) {}
  virtual ~KXStreamLoggerAdapter() = default;

  const KXStreamLoggerImpl* _impl;
};

class KXStreamLogger {
 public:
  // Number base of the integers that follow.
  enum Base : int { OCT = 0, DEC = 1, HEX = 2 };
  // Special items; END_OF_LINE writes a line end.
  enum Spec : int { END_OF_LINE = 0 };

  KXStreamLogger();

  // Rewinds the write position to the start and resets the error state. The
  // buffer's content and the formatting state are kept.
  void clear();

  std::ostringstream& stream() { return _os; }

  // The start of the buffer: the current record once a NUL ends it.
  const char* message() const;

  KXStreamLogger& operator<<(char c);
  KXStreamLogger& operator<<(unsigned char c);
  KXStreamLogger& operator<<(const char* s);
  KXStreamLogger& operator<<(const unsigned char* s);
  KXStreamLogger& operator<<(const std::string& s);
  KXStreamLogger& operator<<(bool b);
  KXStreamLogger& operator<<(const void* p);
  KXStreamLogger& operator<<(short v);
  KXStreamLogger& operator<<(int v);
  KXStreamLogger& operator<<(long v);
  KXStreamLogger& operator<<(long long v);
  KXStreamLogger& operator<<(unsigned short v);
  KXStreamLogger& operator<<(unsigned int v);
  KXStreamLogger& operator<<(unsigned long v);
  KXStreamLogger& operator<<(unsigned long long v);
  KXStreamLogger& operator<<(float v);
  KXStreamLogger& operator<<(double v);
  KXStreamLogger& operator<<(long double v);
  KXStreamLogger& operator<<(Base base);
  KXStreamLogger& operator<<(Spec spec);
  KXStreamLogger& operator<<(const KXStreamLoggerAdapter& adapter);

  // The non-const pointer forms resolve here rather than to bool.
  KXStreamLogger& operator<<(char* s) { return *this << static_cast<const char*>(s); }
  KXStreamLogger& operator<<(unsigned char* s) {
    return *this << static_cast<const unsigned char*>(s);
  }
  KXStreamLogger& operator<<(void* p) { return *this << static_cast<const void*>(p); }

 private:
  std::ostringstream _os;
};

#endif  // BASE_BASESTD_SRC_LOG_KXSTREAMLOGGER_H_
