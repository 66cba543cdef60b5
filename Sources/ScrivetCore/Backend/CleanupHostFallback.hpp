#pragma once
// Which failures of a clean-up attempt on the edge host justify repeating it on the backend
// function, and which failures are cancellations.

#include <exception>

namespace scrivet::CleanupHostFallback {

// True for ScrivetError http 401, 3xx and 5xx and above, ScrivetError network, and every transport
// failure (TransportError); false for everything else, cancellations included.
bool crossesHost(const std::exception_ptr& error);
// True for ScrivetError cancelled and CancellationError (a caller's or a transfer's cancellation).
bool isCancellation(const std::exception_ptr& error);

} // namespace scrivet::CleanupHostFallback
