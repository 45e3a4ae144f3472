// Internals of the configuration store, for tests and fuzzing: the temporary
// store with a directory of the test's own, so that tests never touch the
// real one, and the scan that ends a value read from a file.
#ifndef SOURCES_BASE_OSAL_MACOS_UXOSALCONF_TESTING_H_
#define SOURCES_BASE_OSAL_MACOS_UXOSALCONF_TESTING_H_

namespace uxosal_conf_detail {

// The temporary store directory osal_setconfstrtmp uses.
extern const char kTmpStoreDir[];

// osal_setconfstrtmp with `storeDir` in place of kTmpStoreDir; the path of
// the value file is `storeDir` + "/" + `name`, in 1025 bytes.
int setconfstrtmpIn(const char* storeDir, const char* name, const char* value);

// Ends the value that a read of `count` bytes (at most `size`) put into
// `buffer`: at its first tab, line feed or carriage return, or after the
// bytes read. False when the bytes fill the buffer without such an end (no
// terminator is written then). Never reads past `count` bytes.
bool endValue(char* buffer, unsigned int count, unsigned int size);

}  // namespace uxosal_conf_detail

#endif  // SOURCES_BASE_OSAL_MACOS_UXOSALCONF_TESTING_H_
