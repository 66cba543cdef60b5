#pragma once
// The dictionary notices the application answers: a term the user asked to delete, and the terms a
// learning observation added (with what undoing them needs). Both carry their values as the
// notification's object (NotificationCenter::post with an object).

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Model/EntryID.hpp"
#include "ScrivetCore/Store/WeakSyncEngineBox.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

namespace AppNotification {
// Object: the EntryID of the term.
inline constexpr std::string_view scrivetTermDeleteRequested = "scrivetTermDeleteRequested";
// Object: a TermsLearned.
inline constexpr std::string_view scrivetTermsLearned = "scrivetTermsLearned";
} // namespace AppNotification

// What a learning observation reports: the learned terms, the account session it ran under, the
// entries it created, its identity (for an undo) and the sync engine that was current.
struct TermsLearned {
    std::vector<std::string> terms;
    std::shared_ptr<OwnerBoundTokenProvider> sessionLease;
    std::vector<DictionaryEntry> createdEntries;
    std::optional<Uuid> observationID;
    std::shared_ptr<WeakSyncEngineBox> syncEngineBox;
};

} // namespace scrivet
