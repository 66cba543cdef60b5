/*
 * Lists the owner's takes still owed a server delete, reading the ledger on each call and dropping
 * those being retired.
 */
#include "ScrivetMac/Durability/MacDurableDeletionLedgerDrain.hpp"

#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"

namespace scrivet {

std::vector<std::string> MacDurableDeletionLedgerDrain::candidates(const std::filesystem::path& rootURL,
                                                                   const std::string& ownerID) const {
    auto candidates = CaptureRecoveryStore::pendingServerDeleteTakeIDs(rootURL, ownerID);
    // The set holds normalised keys, so each identifier is normalised for the comparison.
    std::erase_if(candidates, [this](const std::string& take) { return retiring_.contains(durableTakeKey(take)); });
    return candidates;
}

} // namespace scrivet
