// Base types shared by every layer of the base library: the non-copyable and
// interface roots, and the enumerations whose values appear in files, logs and
// on the command line of other components.
#ifndef BASE_BASESTD_SRC_SYSDEF_KXDEFS_H_
#define BASE_BASESTD_SRC_SYSDEF_KXDEFS_H_

// Root of objects that own a system resource and so cannot be copied.
class kx_no_duplic {
 public:
  kx_no_duplic() = default;
  kx_no_duplic(const kx_no_duplic&) = delete;
  kx_no_duplic& operator=(const kx_no_duplic&) = delete;

 protected:
  ~kx_no_duplic() = default;
};

// Root of the base library's interfaces.
class kx_interface_base_qualifier {
 public:
  virtual ~kx_interface_base_qualifier() = default;
};

// Kind of a file-system object. The values are shared with stored data and logs.
enum KXFileType : int {
  KX_FILETYPE_REG = 1,
  KX_FILETYPE_DIR = 2,
  KX_FILETYPE_SYMLINK = 3,
  KX_FILETYPE_NOTEXISTS = 4,
  KX_FILETYPE_EFS = 10,
  KX_FILETYPE_FIFO = 21,
  KX_FILETYPE_SOCK = 22,
  KX_FILETYPE_BSPE = 23,
  KX_FILETYPE_CSPE = 24,
  KX_FILETYPE_DOOR = 25,
  KX_FILETYPE_UNKNOWN = 50,
  KX_FILETYPE_OUTOFPROT = 98,
  KX_FILETYPE_ERROR = 99,
  KX_FILETYPE_RAWDISK = 401,
  KX_FILETYPE_RAWVOL = 402,
  KX_FILETYPE_MNTPOINT = 500,
};

// How a file is opened; no mode truncates or appends.
enum KXOpenMode : int {
  KX_OPENMODE_RWNOTEXISTING = 1,  // read-write, created, fails if it exists
  KX_OPENMODE_RWEXISTING = 2,     // read-write, must exist
  KX_OPENMODE_RWCANCREATE = 3,    // read-write, created when missing
  KX_OPENMODE_RDONLY = 4,
};

// Value type of a tunable setting.
enum KXTunableType : int {
  KX_TUNABLE_TYPE_UNDEF = 0,
  KX_TUNABLE_TYPE_BOOL = 1,
  KX_TUNABLE_TYPE_U32 = 2,
  KX_TUNABLE_TYPE_U64 = 3,
  KX_TUNABLE_TYPE_STR = 4,
};

// Option bits of OSAL_File::open and KXFile::open (one 16-bit word).
enum : unsigned short {
  KX_OPENOPT_NOCACHE = 0x0001,    // keep the file's data out of the system cache
  KX_OPENOPT_LOCK = 0x0010,       // advisory exclusive whole-file lock, not waiting
  KX_OPENOPT_LOCKWAIT = 0x0020,   // with KX_OPENOPT_LOCK: wait for the lock
  KX_OPENOPT_MKPARENTS = 0x0100,  // KXFile only: create missing parent directories
};

#endif  // BASE_BASESTD_SRC_SYSDEF_KXDEFS_H_
