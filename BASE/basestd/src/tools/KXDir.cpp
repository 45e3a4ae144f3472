#include "BASE/basestd/src/tools/KXDir.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BASE/basestd/src/log/KXLog.h"
#include "BASE/basestd/src/tools/KXException.h"
#include "BASE/basestd/src/tools/KXRetry.h"
#include "BASE/basestd/src/tools/KXSys.h"

static const char kLogSource[] = "BASE/basestd/src/tools/KXDir";

namespace {

bool isDotOrDotDot(const unsigned char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether anything is at `path` (links followed).
bool presentAt(const unsigned char* path) {
  bool found = false;
  if (osal_exists(path, &found, false) != 0) {
    KX_THROW("Cannot check if directory exists : " << osal_quoted(path));
  }
  return found;
}

// Whether what is at `path` is a directory (links followed).
bool directoryAt(const unsigned char* path) {
  KXFileType type = KX_FILETYPE_UNKNOWN;
  if (osal_getFileType(path, &type, false) != 0) {
    KX_THROW("Cannot check if is a directory : " << osal_quoted(path));
  }
  return type == KX_FILETYPE_DIR;
}

// Whether the entry at `path` is itself a symbolic link.
bool isSymlink(const unsigned char* path) {
  struct stat info {};
  return lstat(reinterpret_cast<const char*>(path), &info) == 0 && S_ISLNK(info.st_mode);
}

// Writes `text` into the path buffer `buffer` (KX_PATH_BUFFER_SIZE bytes) at
// `at`, with its terminator, and returns the new length. A path that would
// not fit throws as KXSys::strncpy with the overflow flag does. The walk
// writes every entry's name this way: a plain copy, without the padding of
// strncpy over the rest of the buffer.
unsigned int putInPath(unsigned char* buffer, unsigned int at, const unsigned char* text) {
  const unsigned int room = KX_PATH_BUFFER_SIZE - at;
  const std::size_t length = strnlen(reinterpret_cast<const char*>(text), room);
  if (length == room) {
    KXSys::strncpy(buffer + at, text, room, true);  // throws: no room for the terminator
  }
  std::memcpy(buffer + at, text, length + 1);
  return at + static_cast<unsigned int>(length);
}

// One level of the walk: its open directory and the path buffer in which
// the entries' paths are built. Kept on the heap, so that a deep tree costs
// little stack per level.
struct WalkLevel {
  KXDir dir;
  unsigned char path[KX_PATH_BUFFER_SIZE];
};

}  // namespace

// ---------------------------------------------------------------------------
// The directory object

KXDir::~KXDir() {
  _close();
}

void KXDir::_open(const unsigned char* path) {
  KX_TRACE([&] {
    if (_opened) {
      KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Directory handle already in use, close it");
    }
    _close();
    if (_dir.openDir(path) != 0) {
      KX_THROW("Cannot open directory " << osal_quoted(path));
    }
    _opened = true;
  });
}

void KXDir::_close() {
  if (!_opened) {
    return;
  }
  _opened = false;
  if (_dir.closeDir(true) != 0) {
    KXLOG(KXLOGM_OSAL, KXLOG_EL2, "Cannot close directory !");
  }
}

const unsigned char* KXDir::read(KXFileType* type) {
  return KX_TRACE([&]() -> const unsigned char* {
    if (!_opened) {
      KX_THROW("Directory not opened");
    }
    if (_dir.readDir(_name, sizeof(_name), type) != 0) {
      KX_THROW("Cannot read directory");
    }
    return _name[0] == '\0' ? nullptr : _name;
  });
}

// ---------------------------------------------------------------------------
// Existence and removal

bool KXDir::exists(const unsigned char* path) {
  return presentAt(path) && directoryAt(path);
}

bool KXDir::remove(const unsigned char* path) {
  return KX_TRACE([&] {
    bool removed = false;
    const bool done = kxRetryWithPauses(
        [&] { return osal_rmdir(path, &removed) == 0; },
        [&] { KXLOG(KXLOGM_OSAL, KXLOG_ERR, "Cannot remove directory: " << osal_quoted(path)); },
        "KXDir::remove failure -> pause before retry");
    if (!done) {
      KX_THROW("Cannot remove directory : " << osal_quoted(path));
    }
    return removed;
  });
}

bool KXDir::removeIfEmpty(const unsigned char* path, bool* empty) {
  return KX_TRACE([&] {
    if (!presentAt(path)) {
      if (empty != nullptr) {
        *empty = true;
      }
      return false;
    }
    if (!directoryAt(path)) {
      KX_THROW("Exists and is not a directory : " << osal_quoted(path));
    }
    bool isEmpty = true;
    {
      KXDir dir;
      dir._open(path);
      for (const unsigned char* name; isEmpty && (name = dir.read(nullptr)) != nullptr;) {
        isEmpty = isDotOrDotDot(name);
      }
      dir._close();
    }
    const bool result = isEmpty ? remove(path) : true;
    if (empty != nullptr) {
      *empty = isEmpty;
    }
    return result;
  });
}

bool KXDir::removeRec(const unsigned char* path) {
  return KX_TRACE([&] {
    if (!presentAt(path)) {
      return false;
    }
    ZRDirRemoveRecCb remover;
    browse(path, true, true, true, remover, false);
    return true;
  });
}

bool ZRDirRemoveRecCb::processItem(const unsigned char* path, KXFileType type) {
  KX_TRACE_SWALLOW(KX_TRACE_IGNORED, [&] {
    switch (type) {
      case KX_FILETYPE_REG:
      case KX_FILETYPE_SYMLINK:
      case KX_FILETYPE_EFS:
      case KX_FILETYPE_FIFO:
      case KX_FILETYPE_SOCK:
      case KX_FILETYPE_BSPE:
      case KX_FILETYPE_CSPE:
      case KX_FILETYPE_DOOR:
        // A link is unlinked itself; what it points to is never touched.
        try {
          KXFile::remove(path);
        } catch (KXException& e) {
          kxTraceReport(e, KX_TRACE_ECSP, kLogSource, __LINE__);
          KXLOG(KXLOGM_OSAL, KXLOG_ERR,
                "Cannot remove file of type " << type << " : " << osal_quoted(path));
          kxTraceReport(e, KX_TRACE_ECEPT, kLogSource, __LINE__);
          throw;
        }
        break;
      case KX_FILETYPE_DIR:
        if (osal_rmdir(path, nullptr) != 0) {
          KX_THROW("Cannot remove directory : " << osal_quoted(path));
        }
        break;
      default:
        KX_THROW("Cannot remove file (unknown type " << type << ") : " << osal_quoted(path));
    }
  });
  return true;
}

// ---------------------------------------------------------------------------
// The walk

bool KXDir::browse(const unsigned char* path, bool recursive, bool includeRoot, bool postOrder,
                   ZRDir_cbArgBrowse& cb, bool relative) {
  return KX_TRACE([&] {
    unsigned int skip = 0;
    if (relative) {
      const unsigned int length = KXSys::strlen(path);
      skip = length > 0 && path[length - 1] == '/' ? length : length + 1;
    }
    return _browse(path, recursive, includeRoot, postOrder, cb, skip);
  });
}

bool KXDir::_browse(const unsigned char* path, bool recursive, bool includeRoot, bool postOrder,
                    ZRDir_cbArgBrowse& cb, unsigned int skip) {
  return KX_TRACE([&] {
    if (!presentAt(path)) {
      KX_THROW("Not exists : " << osal_quoted(path));
    }
    if (!directoryAt(path)) {
      KX_THROW("Exists and is not a directory : " << osal_quoted(path));
    }
    if (includeRoot && !postOrder && !cb.processItem(path, KX_FILETYPE_DIR)) {
      return false;
    }

    std::unique_ptr<WalkLevel> level(new WalkLevel);
    level->dir._open(path);
    unsigned int prefix = putInPath(level->path, 0, path);
    if (prefix == 0 || level->path[prefix - 1] != '/') {
      prefix = putInPath(level->path, prefix, reinterpret_cast<const unsigned char*>("/"));
    }
    const unsigned char* const reported = level->path + skip;

    for (;;) {
      KXFileType type = KX_FILETYPE_UNKNOWN;
      const unsigned char* name = nullptr;
      // A listing that cannot go on ends this directory, not the walk.
      if (!KX_TRACE_SWALLOW(KX_TRACE_ECSP, [&] { name = level->dir.read(&type); })) {
        KXLOG(KXLOGM_SCAN, KXLOG_ERR, "Error reading directory : " << osal_quoted(path));
        break;
      }
      if (name == nullptr) {
        break;
      }
      if (isDotOrDotDot(name)) {
        continue;
      }
      putInPath(level->path, prefix, name);
      // A link is never entered. The listing's type can be stale (the entry
      // replaced since the listing was read) or looked up through the link
      // (file systems that give no type): a directory is checked once more
      // before it is reported and entered.
      if (type == KX_FILETYPE_DIR && isSymlink(level->path)) {
        type = KX_FILETYPE_SYMLINK;
      }
      const bool descend = recursive && type == KX_FILETYPE_DIR;
      if (!postOrder) {
        if (!cb.processItem(reported, type)) {
          level->dir._close();
          return false;
        }
        if (descend && !_browse(level->path, recursive, false, false, cb, skip)) {
          return false;
        }
      } else {
        if (descend && !_browse(level->path, recursive, false, true, cb, skip)) {
          return false;
        }
        if (!cb.processItem(reported, type)) {
          return false;
        }
      }
    }
    level->dir._close();
    return !(includeRoot && postOrder && !cb.processItem(path, KX_FILETYPE_DIR));
  });
}

// ---------------------------------------------------------------------------
// Creation

bool KXDir::create(const unsigned char* path, bool withParents, ZRDir_cbArgCreateDirs* cb) {
  return KX_TRACE([&] {
    bool existed = false;
    // With parents wanted, the first attempt is quiet: a missing parent is
    // the expected reason for it to fail.
    int result = osal_mkdir(path, &existed, withParents);
    if (result != 0 && withParents) {
      createParentsOfPath(path, cb);
      result = osal_mkdir(path, &existed, false);
    }
    if (result != 0) {
      KX_THROW("Cannot create directory : " << osal_quoted(path));
    }
    if (!existed && cb != nullptr) {
      cb->dirCreated(path);
    }
    return existed;
  });
}

void KXDir::createParentsOfPath(const unsigned char* path, ZRDir_cbArgCreateDirs* cb) {
  KX_TRACE([&] {
    unsigned char copy[KX_PATH_BUFFER_SIZE];
    KXSys::strncpy(copy, path, sizeof(copy), true);
    _createParentsOfPathRec(copy, KXSys::strlen(copy), cb);
  });
}

void KXDir::_createParentsOfPathRec(unsigned char* path, unsigned int length,
                                    ZRDir_cbArgCreateDirs* cb) {
  KX_TRACE([&] {
    unsigned int slash = length;
    while (slash > 0 && path[slash - 1] != '/') {
      --slash;
    }
    if (slash <= 1) {
      return;  // no slash, or the parent is the root
    }
    const unsigned int cut = slash - 1;
    path[cut] = '\0';
    if (!KXFile::exists(path)) {
      _createParentsOfPathRec(path, cut, cb);
      create(path, false, nullptr);
      if (cb != nullptr) {
        cb->dirCreated(path);
      }
    }
    path[cut] = '/';
  });
}

bool KXDir::creates(const unsigned char* pathList, bool withParents, ZRDir_cbArgCreateDirs* cb) {
  return KX_TRACE([&] {
    std::vector<unsigned char> list(pathList, pathList + KXSys::strlen(pathList) + 1);
    bool result = false;
    unsigned char* piece = list.data();
    for (unsigned char* p = list.data();; ++p) {
      const bool last = *p == '\0';
      if (!last && *p != ';') {
        continue;
      }
      *p = '\0';
      if (p != piece) {
        result = create(piece, withParents, cb);
      }
      if (last) {
        break;
      }
      piece = p + 1;
    }
    return result;
  });
}
