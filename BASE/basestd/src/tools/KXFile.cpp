/*
 * Wraps one OSAL_File handle with an open flag, turns each failure of the layer into a thrown
 * exception inside the trace, and adds static operations on paths. open sets _opened only once the
 * layer call has succeeded, and close clears it before closing, so requireOpened stands before
 * every read, write, seek and size call. Most calls on an open file go through onOpenFile; read
 * loops itself and readFix checks read's count. remove and rename retry through kxRetryWithPauses.
 * copy is built from getType, exists, remove, rename, open, getSize, read and writeFix, and
 * cleanupPath writes into the caller's buffer.
 */
#include "BASE/basestd/src/tools/KXFile.h"

#include <cstring>

#include "BASE/basestd/src/log/KXLog.h"
#include "BASE/basestd/src/tools/KXDir.h"
#include "BASE/basestd/src/tools/KXException.h"
#include "BASE/basestd/src/tools/KXRetry.h"
#include "BASE/basestd/src/tools/KXSys.h"

static const char kLogSource[] = "BASE/basestd/src/tools/KXFile";

namespace {

// Size of one pass of copy: one read and one write of at most this many bytes.
constexpr unsigned int kCopyPass = 32768;

const unsigned char kBackupSuffix[] = ".bak";
// sizeof counts the terminator of ".bak", so the length is 5 - 1 = 4 characters; copy appends all
// 5 bytes, so the terminator comes with the suffix.
constexpr unsigned int kBackupSuffixLength = sizeof(kBackupSuffix) - 1;

}  // namespace

KXFile::~KXFile() {
  close();
}

void KXFile::open(const unsigned char* path, KXOpenMode mode, unsigned short options) {
  KX_TRACE([&] {
    if (_opened) {
      KXLOG(KXLOGM_OSAL, KXLOG_ERR, "File handle already in use, close it");
    }
    // A handle that is still open is released before _file is reused. This also clears _opened, so
    // a throw below leaves the object closed.
    close();
    // Only the modes that create a file may create its parents. The first
    // attempt is quiet then: its failure is expected when a parent is missing.
    const bool parentsWanted =
        (mode == KX_OPENMODE_RWNOTEXISTING || mode == KX_OPENMODE_RWCANCREATE) &&
        (options & KX_OPENOPT_MKPARENTS) != 0;
    int result = _file.open(path, mode, options, parentsWanted);
    if (result != 0 && parentsWanted) {
      // Parents are made only after the quiet first attempt has failed. The second attempt passes
      // false, so its failure leaves the layer's record before the throw below.
      KXDir::createParentsOfPath(path, nullptr);
      result = _file.open(path, mode, options, false);
    }
    if (result != 0) {
      KX_THROW("Cannot open file " << osal_quoted(path));
    }
    // The only place the flag is set, which is reached only after the layer has answered 0.
    _opened = true;
  });
}

void KXFile::close() {
  if (!_opened) {
    return;
  }
  // The flag is cleared before the layer call, so even a failing close leaves the object closed,
  // and a second close returns at once.
  _opened = false;
  // A failure is only logged at EL2, which keeps close and the destructor free of exceptions.
  if (_file.close(false, true) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "Cannot close file !");
  }
}

void KXFile::requireOpened(const char* operation) const {
  if (!_opened) {
    KX_THROW("File not opened (" << operation << ")");
  }
}

template <typename Call>
void KXFile::onOpenFile(const char* operation, const char* failure, Call&& call) {
  KX_TRACE([&] {
    requireOpened(operation);
    // Any nonzero answer from the layer counts as a failure and is thrown with the caller's
    // message.
    if (call() != 0) {
      KX_THROW(failure);
    }
  });
}

unsigned int KXFile::read(void* buffer, unsigned int length) {
  return KX_TRACE([&] {
    requireOpened("read");
    unsigned char* at = static_cast<unsigned char*>(buffer);
    unsigned int total = 0;
    unsigned int remaining = length;
    // With length 0 the loop never runs, and 0 is returned without a layer call.
    while (remaining != 0) {
      unsigned int count = remaining;
      // count goes in as the bytes wanted and comes back as the bytes delivered. A short count is
      // not the end, because a pipe can deliver in parts. Reading 10 from a 4-byte file: the first
      // call gives 4 and leaves 6 remaining, the second gives 0 and stops, and 4 is returned.
      if (_file.read(at, &count, false) != 0) {
        KX_THROW("Cannot read file");
      }
      if (count == 0) {
        break;  // end of file
      }
      at += count;
      total += count;
      remaining -= count;
    }
    return total;
  });
}

void KXFile::readFix(void* buffer, unsigned int length) {
  KX_TRACE([&] {
    requireOpened("readFix");
    // A layer failure throws from inside read's own trace, so it leaves both operations and gets
    // two ECT records.
    const unsigned int count = read(buffer, length);
    if (count < length) {
      KX_THROW("Read size (" << count << ") != asked size (" << length << ")");
    }
  });
}

void KXFile::writeFix(const void* buffer, unsigned int length) {
  onOpenFile("writeFix", "Cannot write to file", [&] { return _file.writeFix(buffer, length); });
}

void KXFile::truncate(unsigned long long size) {
  onOpenFile("truncate", "Cannot truncate file", [&] { return _file.truncate(size); });
}

void KXFile::reset() {
  onOpenFile("reset", "Cannot go to beginning of file", [&] { return _file.seekSet(0); });
}

void KXFile::seekSet(unsigned long long position) {
  onOpenFile("seekSet", "Cannot make seekSet", [&] { return _file.seekSet(position); });
}

void KXFile::sync() {
  onOpenFile("sync", "Cannot sync", [&] { return _file.sync(); });
}

unsigned long long KXFile::getSize(unsigned long long* realSize) {
  unsigned long long size = 0;
  // size stays 0 unless the layer fills it, and a failure throws before the return.
  onOpenFile("getSize", "Cannot get size", [&] { return _file.getSize(&size, realSize, false); });
  return size;
}

bool KXFile::exists(const unsigned char* path) {
  return KX_TRACE([&] {
    bool answer = false;
    if (osal_exists(path, &answer, false) != 0) {
      KX_THROW("Cannot check if file exists : " << osal_quoted(path));
    }
    return answer;
  });
}

bool KXFile::remove(const unsigned char* path) {
  return KX_TRACE([&] {
    bool removed = false;
    const bool done = kxRetryWithPauses(
        [&] { return osal_rmfile(path, &removed, false) == 0; },
        [&] { KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot remove file: " << osal_quoted(path)); },
        "KXFile::remove failure -> pause before retry");
    if (!done) {
      KX_THROW("Cannot remove file: " << osal_quoted(path));
    }
    // Nothing at the path counts as success with removed false, so that case is neither retried
    // nor thrown.
    return removed;
  });
}

void KXFile::rename(const unsigned char* from, const unsigned char* to) {
  KX_TRACE([&] {
    const bool done = kxRetryWithPauses(
        [&] { return osal_rename(from, to, false) == 0; },
        [&] {
          KXLOG(KXLOGM_OSAL, KXLOG_ERR,
                "Cannot rename path " << osal_quoted(from) << " -> path " << osal_quoted(to));
        },
        "KXFile::rename failure -> pause before retry");
    if (!done) {
      KX_THROW("Cannot rename path " << osal_quoted(from) << " -> path " << osal_quoted(to));
    }
  });
}

bool KXFile::createEmpty(const unsigned char* path) {
  return KX_TRACE([&] {
    // The check comes first so that an existing file or directory is never opened. RWNOTEXISTING
    // still fails the open if something appears between the check and the open.
    if (exists(path)) {
      return false;
    }
    KXFile file;
    file.open(path, KX_OPENMODE_RWNOTEXISTING, KX_OPENOPT_MKPARENTS);
    file.close();
    return true;
  });
}

KXFileType KXFile::getType(const unsigned char* path) {
  return KX_TRACE([&] {
    // A missing path or a dangling link answers NOTEXISTS here, without asking the layer for a
    // type.
    if (!exists(path)) {
      return KX_FILETYPE_NOTEXISTS;
    }
    KXFileType type = KX_FILETYPE_UNKNOWN;
    if (osal_getFileType(path, &type, false) != 0) {
      KX_THROW("Cannot get type of path : " << osal_quoted(path));
    }
    return type;
  });
}

void KXFile::setAllRights(const unsigned char* path, bool quiet) {
  KX_TRACE([&] {
    // quiet also goes to the layer; with it, a nonzero answer is dropped instead of thrown.
    if (osal_setAllRights(path, quiet) != 0 && !quiet) {
      KX_THROW("Cannot set all rights at path : " << osal_quoted(path));
    }
  });
}

void KXFile::setTimes(const unsigned char* path, unsigned long long accessTime,
                      unsigned long long modifyTime) {
  KX_TRACE([&] {
    if (osal_setTimes(path, accessTime, modifyTime) != 0) {
      KX_THROW("Cannot set times");
    }
  });
}

void KXFile::copy(const unsigned char* from, const unsigned char* to, bool backupExisting) {
  KX_TRACE([&] {
    // getType follows links, so a link to a regular file is accepted. A directory, a special file
    // or a missing path is refused before anything at to is touched.
    if (getType(from) != KX_FILETYPE_REG) {
      KX_THROW("Not a regular file : " << osal_quoted(from));
    }
    if (exists(to)) {
      if (!backupExisting) {
        KX_THROW("Something exists at path : " << osal_quoted(to));
      }
      const unsigned int length = KXSys::strlen(to);
      // The limit is 4096 - 4 = 4092 characters. A 4093-character target would need a
      // 4097-character backup name, so it is refused before anything is renamed.
      if (length > KX_PATH_MAX_CHARS - kBackupSuffixLength) {
        KX_THROW("Cannot create .bak (path too long), and something exists at path : "
                 << osal_quoted(to));
      }
      unsigned char backup[KX_PATH_BUFFER_SIZE];
      std::memcpy(backup, to, length);
      // At most 4092 + 4 characters plus the terminator, which is exactly the 4097 bytes of
      // backup.
      std::memcpy(backup + length, kBackupSuffix, sizeof(kBackupSuffix));
      if (exists(backup)) {
        remove(backup);
      }
      rename(to, backup);
    }

    // The target is created, never replaced: whatever was there went to the
    // backup above, and a file appearing meanwhile makes the open fail.
    KXFile source;
    // The source is opened first, so when its lock or open fails, no target file is created.
    source.open(from, KX_OPENMODE_RDONLY, KX_OPENOPT_LOCK);
    KXFile target;
    target.open(to, KX_OPENMODE_RWNOTEXISTING, KX_OPENOPT_LOCK);
    // An empty source skips the loop, so no read or write call is made.
    if (source.getSize(nullptr) != 0) {
      alignas(4096) unsigned char buffer[kCopyPass];
      unsigned int count = 0;
      // read returns less than a full pass only at end of file, so a short pass is the last one.
      // 70000 bytes go as 32768, 32768 and then 4464. Exactly 65536 bytes needs a third pass that
      // reads 0 bytes and writes 0 bytes.
      do {
        count = source.read(buffer, kCopyPass);
        target.writeFix(buffer, count);
      } while (count == kCopyPass);
    }
    target.close();
    source.close();
  });
}

unsigned char* KXFile::cleanupPath(const unsigned char* path, unsigned char* out) {
  return KX_TRACE([&]() -> unsigned char* {
    if (path == nullptr) {
      return nullptr;
    }
    if (path[0] == '\0') {
      // The empty path comes back as it is, and out is not written.
      return const_cast<unsigned char*>(path);
    }
    if (path[0] != '/') {
      KX_THROW("Not an absolute path: " << osal_quoted(path));
    }
    unsigned int written = 0;
    // put throws before it would write a 4097th character, so out holds at most KX_PATH_MAX_CHARS
    // characters plus the terminator.
    const auto put = [&](unsigned char c) {
      if (written == KX_PATH_MAX_CHARS) {
        KX_THROW("Path too long: " << osal_quoted(path));
      }
      out[written++] = c;
    };
    put('/');
    const unsigned char* p = path;
    while (*p == '/') {
      ++p;
    }
    while (*p != '\0') {
      // written is 1 only before the first component. For "//usr///lib//": '/' is written, the
      // leading slashes are skipped and "usr" is copied; the run "///" becomes one '/', "lib" is
      // copied, and the trailing "//" adds nothing. The result is "/usr/lib".
      if (written != 1) {
        put('/');  // between two components
      }
      while (*p != '\0' && *p != '/') {
        put(*p++);
      }
      while (*p == '/') {
        ++p;
      }
    }
    // written is at most 4096 here, so the terminator fits the 4097-byte buffer.
    out[written] = '\0';
    return out;
  });
}
