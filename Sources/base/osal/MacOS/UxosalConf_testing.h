// For tests only: the temporary store with a directory of the test's own,
// so that tests never touch the real one.
#ifndef SOURCES_BASE_OSAL_MACOS_UXOSALCONF_TESTING_H_
#define SOURCES_BASE_OSAL_MACOS_UXOSALCONF_TESTING_H_

namespace uxosal_conf_detail {

// The temporary store directory osal_setconfstrtmp uses.
extern const char kTmpStoreDir[];

// osal_setconfstrtmp with `storeDir` in place of kTmpStoreDir; the path of
// the value file is `storeDir` + "/" + `name`, in 1025 bytes.
int setconfstrtmpIn(const char* storeDir, const char* name, const char* value);

}  // namespace uxosal_conf_detail

#endif  // SOURCES_BASE_OSAL_MACOS_UXOSALCONF_TESTING_H_
