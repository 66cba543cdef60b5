#pragma once
// Reading a take's outbox for the checkpoint and retry steps of the durable take coordinator.

#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace scrivet {

// The operation's checkpoint in the store's current manifest, if any.
std::optional<DurableOperationCheckpoint> durableCheckpoint(const DurableTakeOutboxFileStore& store,
                                                            std::string_view kind);
// The entry's outbox as the file store that carries the life-cycle calls; null without one.
std::shared_ptr<DurableTakeOutboxFileStore> durableFileStore(const std::shared_ptr<DurableTakeOutboxStore>& store);

} // namespace scrivet
