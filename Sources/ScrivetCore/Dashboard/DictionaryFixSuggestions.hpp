#pragma once
// The dictionary page's fix-suggestion card as a plain value: the pending suggestions of one account,
// the one answer in flight and the notes under rows. Fetches and answers run elsewhere and come back
// through `loaded`, `finish` and `removeStale`, each carrying the owner it started with; every
// operation first re-binds to the live owner, so a late reply never touches another account's list.
//
// Thread safety: a value; the dictionary page reads and changes it on the main thread only.

#include "ScrivetCore/AccountData/DashboardValues.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// The corrected spelling of a spelling suggestion; none for the other kinds.
std::optional<std::string> fixed(const DictionaryFixSuggestion& suggestion);
// The row's secondary line: none for a spelling suggestion, "Same as <of>." for a duplicate, the
// common-word line for an everyday word.
std::optional<std::string> caption(const DictionaryFixSuggestion& suggestion);

// "fix", "keep" and "delete", exactly (letter case counts).
std::string_view toRaw(DictionaryFixAnswer answer);
template <> std::optional<DictionaryFixAnswer> fromRaw<DictionaryFixAnswer>(std::string_view raw);
// True exactly for the answer statuses "accepted", "deleted" and "stale": the dictionary may have
// changed on the backend and is pulled again.
bool changesDictionary(std::string_view status);

struct DictionaryFixSuggestionsState {
    // The outcome of `finish`, for the caller.
    enum class Finish {
        removed,     // the suggestion is gone
        removeLater, // it stays with `staleNote`; call `removeStale` after `staleRemovalDelay`
        kept,        // it stays with `errorNote`; the user may answer again
        dropped,     // the reply belonged to another owner and changed nothing
    };

    static constexpr std::string_view staleNote = "This entry changed since, so nothing was applied.";
    static constexpr std::string_view errorNote = "Couldn't save that. Try again.";
    static constexpr double staleRemovalDelay = 2.5; // seconds

    std::optional<DictionaryFixOwner> owner;
    std::vector<DictionaryFixSuggestion> items; // in the backend's order
    std::optional<std::string> busyID;          // the suggestion whose answer is in flight
    std::map<std::string, std::string> notes;   // suggestion id → note under its row
    bool operator==(const DictionaryFixSuggestionsState&) const = default;

    // Another owner (another user or session generation, or none) empties the state first.
    void bind(const std::optional<DictionaryFixOwner>& live);
    // `items` while the state's owner is the live one, else nothing.
    std::vector<DictionaryFixSuggestion> visibleItems(const std::optional<DictionaryFixOwner>& live) const;
    // Takes a list fetched for `from` when that is still the bound, live owner: notes of ids no longer
    // listed go, `busyID` stays. False (and nothing taken) otherwise.
    bool loaded(std::vector<DictionaryFixSuggestion> suggestions, const DictionaryFixOwner& from,
                const std::optional<DictionaryFixOwner>& live);
    // Marks `id` busy and answers the owner to send the answer for; none when there is no owner,
    // another answer is in flight or no item has this id.
    std::optional<DictionaryFixOwner> begin(const std::string& id, const std::optional<DictionaryFixOwner>& live);
    // The reply to an answer: `status` none when the call failed.
    Finish finish(const std::string& id, const std::optional<std::string>& status, const DictionaryFixOwner& from,
                  const std::optional<DictionaryFixOwner>& live);
    // Drops a suggestion answered "stale" once its note was shown.
    void removeStale(const std::string& id, const DictionaryFixOwner& from, const std::optional<DictionaryFixOwner>& live);

private:
    bool boundTo(const DictionaryFixOwner& from) const { return owner && *owner == from; }
    void remove(const std::string& id);
};

} // namespace scrivet
