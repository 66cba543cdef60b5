/*
 * Turns a dictionary entry into editable text and back into a store edit. The two text fields are
 * filled from the entry once, at opening; after that the save check, the warning and the variants
 * to save are worked out afresh from the current text, while the entry keeps the identity used for
 * saving and deleting. An edit is announced only after the store has accepted it.
 */
#include "ScrivetMac/Dashboard/Pages/Dictionary/TermEditSheet.hpp"

#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryTerms.hpp"
#include "ScrivetMac/Dashboard/Pages/PageText.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/TermNotices.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

TermEditSheet TermEditSheet::opening(const DictionaryEntry& entry) {
    return {entry, entry.canonical, Text::join(entry.variants, ", "), false, std::nullopt};
}

bool TermEditSheet::canSave() const { return !trimmedBlanks(canonical).empty(); }

std::vector<std::string> TermEditSheet::savedVariants() const {
    // With the spelling " Qt " and the variants "qt, cute, , Cute" this compares against "qt" and
    // keeps "cute" and "Cute": only matches with the spelling go, repeats among the variants stay.
    const std::string spelling = Text::lowercased(trimmedBlanks(canonical));
    auto pieces = nonBlankVariants(variants);
    std::erase_if(pieces, [&](const std::string& piece) { return Text::lowercased(piece) == spelling; });
    return pieces;
}

std::optional<std::string> TermEditSheet::commonWordWarning() const {
    const auto word = riskyVariant(variants);
    if (!word) return std::nullopt;
    return "“" + *word +
           "” is a common word, so Velmora never blind-replaces it — it’s only corrected when the AI is confident from "
           "context.";
}

bool TermEditSheet::save(AppStore& store, NotificationCenter& notifications) {
    if (!canSave()) return false;
    // The spelling goes as typed (the store trims it); the pin stays as the entry has it.
    const auto saved = store.editTerm(entry.id(), canonical, savedVariants(), entry.pinnedReplacement);
    if (!saved) {
        errorMessage = std::string(saveFailure);
        return false;
    }
    // The edit does not touch this sheet's entry, so entry.id() still gives the id from before the
    // save.
    notifications.post(AppNotification::scrivetTermEditCommitted, {{"old", entry.id().raw}, {"new", saved->raw}});
    return true;
}

void requestTermDeletion(NotificationCenter& notifications, const EntryID& id) {
    notifications.post(AppNotification::scrivetTermDeleteRequested, {}, id);
}

void TermEditSheet::confirmDeletion(NotificationCenter& notifications) const { requestTermDeletion(notifications, entry.id()); }

} // namespace scrivet
