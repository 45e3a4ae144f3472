#include "Sources/base/osal/osalnet.h"

namespace osalnet_internal {

// Linux has no such service: the version parts stay as the caller set them
// (0), which describes the system as an unknown one.
void platformOsVersion(int* /*major*/, int* /*minor*/, int* /*patch*/) {}

}  // namespace osalnet_internal
