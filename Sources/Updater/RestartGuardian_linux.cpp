// Linux part of the restart guardian: closing a range of descriptors.
#include "Sources/Updater/RestartGuardian.h"

#include <unistd.h>

namespace restartguardian_internal {

void closeDescriptorsFrom(int lowest, int limit) {
  // One call where the kernel has it (5.9 and later); a loop otherwise.
  if (close_range(static_cast<unsigned int>(lowest), ~0U, 0) == 0) {
    return;
  }
  for (int fd = lowest; fd < limit; ++fd) {
    close(fd);
  }
}

}  // namespace restartguardian_internal
