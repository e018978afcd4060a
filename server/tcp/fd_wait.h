#pragma once
// Bounded wait for a descriptor to become readable, used by every receive loop and by the
// server's wait for a client, so that a cleared flag stops a loop within the wait.
#include "tcp/FileDescriptor.h"

#include <cstdint>

namespace fd_wait {

enum Result { FAILURE = 0, TIMEOUT = 1, SUCCESS = 2 };

// Waits at most the given whole seconds. FAILURE leaves the system's error number in errno;
// a wait interrupted by a signal counts as TIMEOUT, so the caller just waits again.
Result waitFor(const FileDescriptor& fileDescriptor, uint32_t timeoutSeconds = 1);

} // namespace fd_wait
