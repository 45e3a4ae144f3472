// System description of the abstraction layer: the operating system's name
// and version, and the processor architecture as the kernel reports it.
#ifndef SOURCES_BASE_OSAL_OSALNET_H_
#define SOURCES_BASE_OSAL_OSALNET_H_

#include <cstddef>

// Size of each text buffer that getsysinfo fills, terminator included.
constexpr size_t OSAL_SYSINFO_TEXT_SIZE = 1025;

// Fills `osDescription` with the system's name and version (for example
// "macOS 10.15.7 (Catalina)") and `architecture` with the machine field of
// uname ("x86_64", "arm64"; empty when uname fails), each NUL-terminated in
// at most OSAL_SYSINFO_TEXT_SIZE bytes, and sets `*value` to 768. Both
// buffers must hold OSAL_SYSINFO_TEXT_SIZE bytes.
void getsysinfo(char* osDescription, char* architecture, unsigned int* value);

namespace osalnet_internal {

// The command whose one line of output gives the product version.
extern const char kVersionCommand[];

// getsysinfo reading the product version from `versionCommand` (run through
// the shell) instead of kVersionCommand.
void getsysinfoFrom(const char* versionCommand, char* osDescription, char* architecture,
                    unsigned int* value);

// The platform's own source of the version, asked when the command gives no
// usable line. Leaves a number it cannot learn as it was.
void platformOsVersion(int* major, int* minor, int* patch);

}  // namespace osalnet_internal

#endif  // SOURCES_BASE_OSAL_OSALNET_H_
