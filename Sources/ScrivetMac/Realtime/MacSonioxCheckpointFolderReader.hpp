#pragma once
// A realtime take's checkpoint folder as the durable retry reads it: the record's bytes, the
// "attempted" marker and the two text sidecars.

#include "ScrivetMac/Controller/DurableRetryServices.hpp"
#include "ScrivetMac/Realtime/MacSonioxCheckpointStore.hpp"

#include <cstddef>

namespace scrivet {

// No record comes near this; a larger file is kept as read but not decodable, so that the retry
// settles the take with the server instead of replaying it.
inline constexpr std::size_t maxCheckpointRecordBytes = 4 * 1024 * 1024;

// Thread safety: callable from any thread; reads only.
MacSonioxCheckpointFolder readSonioxCheckpointFolder(const MacSonioxCheckpointStore& store);

} // namespace scrivet
