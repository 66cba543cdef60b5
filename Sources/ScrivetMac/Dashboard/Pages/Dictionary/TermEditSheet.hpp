#pragma once
// The edit sheet of one dictionary term, without Qt: its spelling and "Sounds like" fields, the
// delete confirmation and the save failure. Saving goes through the store's editTerm with the entry's
// own pin (the sheet has no pin control, and an unchanged save must leave the entry as it was); a
// saved edit is announced with the entry's id before and after, a delete is asked of the application.
//
// Thread safety: main thread only.

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class AppStore;
class NotificationCenter;

// Asks the application to delete the term: the notice carries the entry's id as its object.
void requestTermDeletion(NotificationCenter& notifications, const EntryID& id);

struct TermEditSheet {
    static constexpr std::string_view saveFailure = "Couldn’t save safely. The existing term was kept; please try again.";

    DictionaryEntry entry;
    std::string canonical;
    std::string variants;
    bool confirmDelete = false;
    std::optional<std::string> errorMessage;

    // The sheet as it opens: the entry's spelling and its variants joined with ", ".
    static TermEditSheet opening(const DictionaryEntry& entry);

    // Save is enabled while the spelling is not blank (spaces and tabs).
    bool canSave() const;
    // The variants a save stores: the non-blank pieces that differ, ignoring case, from the spelling.
    std::vector<std::string> savedVariants() const;
    // The warning under the fields; none while no variant piece is a common word.
    std::optional<std::string> commonWordWarning() const;

    // Saves through the store; true when the sheet closes, false when it stays with `errorMessage`.
    bool save(AppStore& store, NotificationCenter& notifications);
    // "Delete" in the confirmation: asks the application to delete the entry; the sheet closes.
    void confirmDeletion(NotificationCenter& notifications) const;
};

} // namespace scrivet
