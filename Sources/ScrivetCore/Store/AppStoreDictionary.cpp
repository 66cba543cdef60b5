// AppStore: the user's own dictionary actions, the formatting mode, and the sign-out wipes.

#include "ScrivetCore/Store/AppStore.hpp"

#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Dictionary/UserDictionaryFile.hpp"
#include "ScrivetCore/Store/HistoryEviction.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionUpkeep.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {
namespace {

// Line breaks do not count as blank, so trimming a term takes spaces and tabs off its ends but
// stops at a newline.
bool isBlank(char32_t cp) { return Text::isWhiteSpace(cp) && !Text::isNewline(cp); }

// Ignores failures, a missing file included, so that a sign-out wipe carries on with its remaining
// steps.
void removeQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

} // namespace

void AppStore::saveDictionary() {
    // Replaced atomically: a crash mid-write never leaves a torn dictionary.
    try {
        UserDictionaryFile(base_).save(dictionary.value());
    } catch (const std::exception& error) {
        Log("store", "dictionary").error("dictionary write failed " + Log::kv("error", error.what()));
    }
}

void AppStore::addManualTerm(const std::string& canonical, const std::vector<std::string>& variants, bool pinned) {
    auto next = dictionary.value();
    const auto entry = next.addManual(canonical, variants, pinned, clock_);
    dictionary.set(std::move(next));
    // Adding a term by hand lifts any suppression held for its id.
    if (sonioxContextSuppression_) sonioxContextSuppression_->clear(entry.id(), clock_.now());
    saveDictionary();
    // Posted last, when the new dictionary is already published and its write has been tried. Both
    // ids are the same because nothing was renamed.
    notifications_.post(AppNotification::scrivetTermEditCommitted, {{"old", entry.id().raw}, {"new", entry.id().raw}});
}

// The id is derived from the trimmed term, so a new spelling either keeps the id and updates the
// entry in place, or gives another id and replaces the entry.
std::optional<EntryID> AppStore::editTerm(const EntryID& oldId, const std::string& canonical,
                                          const std::vector<std::string>& variants, bool pinned) {
    const auto trimmed = Text::trimmed(canonical, isBlank);
    if (trimmed.empty()) return std::nullopt;
    const auto newId = EntryID::forTerm(trimmed);
    const auto old = dictionary.value()[oldId];
    if (!old) return std::nullopt;
    const Date now = clock_.now();
    auto next = dictionary.value();
    if (!(newId == oldId)) {
        // Asked only once the form and the entry are known to be valid, and before anything
        // changes, so a refusal needs no undoing.
        if (!admitDictionaryRename || !admitDictionaryRename(oldId)) return std::nullopt;
        next.remove(oldId);
        // An entry that already has the new id gives way to the renamed one; its counts are not
        // merged in.
        next.remove(newId);
        DictionaryEntry::Fields fields;
        fields.canonical = trimmed;
        fields.variants = variants;
        fields.pinnedReplacement = pinned;
        fields.provenance = EntryProvenance::manual;
        // A manual edit lifts the score to at least 1: 0.4 becomes 1, while 3.5 stays.
        fields.score = std::max(old->score, 1.0);
        fields.confirmations = old->confirmations;
        fields.reverts = old->reverts;
        fields.createdAt = old->createdAt;
        fields.lastSeenAt = now;
        next.upsert(DictionaryEntry(std::move(fields)));
    } else {
        next.update(oldId, [&](DictionaryEntry& entry) {
            // Must be worked out before the assignments below, which would make it true every
            // time. Saving an unchanged form thus leaves provenance, score and last-seen time as
            // they were.
            const bool same = entry.canonical == trimmed && entry.variants == variants && entry.pinnedReplacement == pinned;
            entry.canonical = trimmed;
            entry.variants = variants;
            entry.pinnedReplacement = pinned;
            if (same) return;
            entry.provenance = EntryProvenance::manual;
            entry.score = std::max(entry.score, 1.0);
            entry.lastSeenAt = now;
        });
    }
    dictionary.set(std::move(next));
    if (sonioxContextSuppression_) {
        sonioxContextSuppression_->clear(newId, now);
        std::unordered_set<EntryID> valid;
        // Collected from the dictionary just published, so after a rename the set holds the new id
        // and not the old one.
        for (const auto& [id, entry] : dictionary.value().entries()) valid.insert(id);
        sonioxContextSuppression_->prune(valid, now);
    }
    saveDictionary();
    return newId;
}

void AppStore::setFormattingMode(FormattingMode mode) {
    // Choosing the current mode again neither writes the file nor posts the settings notice.
    if (settings.value().formattingMode == mode) return;
    auto next = settings.value();
    next.formattingMode = mode;
    settings.set(std::move(next));
    saveSettings();
}

FormattingMode AppStore::cycleFormattingMode() {
    // Goes through setFormattingMode so that a step in the cycle is saved and announced like a
    // direct choice.
    setFormattingMode(next(settings.value().formattingMode));
    return settings.value().formattingMode;
}

void AppStore::wipeDictionaryForSignOut() {
    dictionary.set(UserDictionary());
    removeQuietly(dictURL_);
    removeQuietly(dictionaryDeleteLedgerURL_);
    if (sonioxContextSuppression_) sonioxContextSuppression_->wipe();
    addressWinLedger_->wipe();
    BackendProvider::resetLearningContractNegotiation();
}

void AppStore::wipeHistoryAndStatsForSignOut() {
    history.set({});
    removeQuietly(historyURL_);
    // An empty set of names to keep means no recording is still in use, so the archive is cleared;
    // the next line does the same for the M4A cache.
    audio_.reconcile({});
    reconcileM4ACache(audio_, {});
    stats.set(DictationStats{});
    pendingDurableStatsEcho_.reset();
    // Raised along with the reset so that a clearing turn still queued for the old echo no longer
    // matches.
    ++pendingDurableStatsEchoToken_;
    removeQuietly(statsURL_);
}

} // namespace scrivet
