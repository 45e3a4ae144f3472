// Pieces of osal_sys shared between its portable and platform files, and the
// forms of the host queries that take their source explicitly so that tests
// can give them other contents. Not part of the layer's interface.
#ifndef BASE_BASESTD_SRC_OSAL_OSAL_SYS_INTERNAL_H_
#define BASE_BASESTD_SRC_OSAL_OSAL_SYS_INTERNAL_H_

// The priority probe of osal_AdjustProcessPriority: whether it has run, and
// whether it could raise the priority. Written without a lock.
extern bool canRaisePriorityChecked;
extern bool canRaisePriority;

namespace osal_internal {

// Writes the 16 bytes of `id` as 32 upper-case hexadecimal digits (high
// nibble first) and a NUL into `buffer`, which holds OSAL_HOSTID_SIZE bytes.
void writeHostId(const unsigned char id[16], char* buffer);

// The major number of a kernel release text: the text is cut at its first "."
// and the first part read as a decimal integer. `release` is modified. 0 or
// less fails.
int releaseMajor(char* release, int* major);

// osal_getHostUID reading the machine id from `machineIdPath`.
int getHostUIDFrom(const char* machineIdPath, char* buffer, unsigned int size);

// osal_getcomputername reading the pretty host name from `machineInfoPath`.
int getComputerNameFrom(const char* machineInfoPath, unsigned char* buffer, unsigned int size);

}  // namespace osal_internal

#endif  // BASE_BASESTD_SRC_OSAL_OSAL_SYS_INTERNAL_H_
