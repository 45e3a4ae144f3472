// Attaching and detaching the setup's disk image with the system's disk-image
// tool (hdiutil). Every value put into a command line is quoted for the shell.
#ifndef SOURCES_UPDATER_DISKIMAGE_H_
#define SOURCES_UPDATER_DISKIMAGE_H_

#include <string>
#include <vector>

namespace utils {

// `value` as one shell word: between single quotes, each single quote inside
// written as '\''. No shell expansion reaches the text.
std::string shellQuote(const std::string& value);

// Attaches the image ("hdiutil attach <image> -nobrowse") and reads from the
// tool's output the attached device (the last tab-separated field holding
// "/dev/") and the package path (the last field holding "/Volumes/", then
// "/" + pkgName + ".pkg"). Returns 0 when both were found, the tool's
// non-zero status when it failed, -1 otherwise. `device` and `pkgPath` are
// only ever assigned.
int mountAndGetPkgPath(const std::string& pkgName, const std::string& imagePath,
                       std::string& device, std::string& pkgPath);

// The output reading of mountAndGetPkgPath: splits every line at each TAB
// and, field by field, takes a field holding "/dev/" (trimmed) as the device
// and one holding "/Volumes/" (trimmed, + "/" + pkgName + ".pkg") as the
// package path, logging each at DBG; later fields replace earlier ones.
void readAttachOutput(const std::vector<std::string>& lines, const std::string& pkgName,
                      std::string& device, std::string& pkgPath);

// Detaches the device ("hdiutil detach <device>") and returns the command's
// wait status as system() reports it.
int unmount(const std::string& device);

}  // namespace utils

#endif  // SOURCES_UPDATER_DISKIMAGE_H_
