#pragma once
// The user's dictionary: every entry under its id, with the operations that add, merge, change,
// remove and prune entries, and the JSON form stored as `dictionary.json`.
//
// Thread safety: a plain value; its owner serializes changes. Const members may run on several
// threads at once while no thread changes the dictionary (the shared sorted list is built on first use and
// published atomically).

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Model/EntryID.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace scrivet {

class Clock;

class UserDictionary {
public:
    // Keys compare by canonical equivalence, so ids that differ only in composed versus decomposed
    // accents name one entry.
    using Entries = std::unordered_map<EntryID, DictionaryEntry>;

    UserDictionary() = default;
    // Each entry under its own id; of two entries with one id the later wins.
    explicit UserDictionary(std::vector<DictionaryEntry> entries);

    const Entries& entries() const { return entries_; }
    // Every entry, by canonical form in the current locale's case-insensitive order.
    std::vector<DictionaryEntry> all() const;
    // The same list, shared and never changed: sorted once, and again only after the dictionary
    // changes. Callable from several threads at once (while no thread changes the dictionary).
    std::shared_ptr<const std::vector<DictionaryEntry>> allShared() const;
    std::optional<DictionaryEntry> operator[](const EntryID& id) const;

    // Adds a manual term read at the clock's present time, merging into an entry of the same id.
    DictionaryEntry addManual(std::string canonical, std::vector<std::string> variants, bool pinned,
                              const Clock& clock);
    // Stores a new entry, or merges it into the stored one (the stored side keeps its text).
    DictionaryEntry upsert(const DictionaryEntry& entry);
    // Applies `change` to the stored entry, if any, and stores the result capped by the guards.
    void update(const EntryID& id, const std::function<void(DictionaryEntry&)>& change);
    void remove(const EntryID& id);
    // Folds in an entry from the account: the side seen later supplies text and trust.
    void mergeRemote(const DictionaryEntry& remote);

    // Pruning passes; each returns the ids it removed.
    std::vector<EntryID> forgetStale(Date now);
    std::vector<EntryID> dropRetiredAutoLearnings();
    std::vector<EntryID> dropUntrustedJunkEdgeFragments();

    // Compact JSON with sorted keys, dates as seconds since 1970 and escaped slashes. Throws
    // std::invalid_argument when a score is not a finite number.
    std::string encoded() const;
    // Reads the JSON form and normalizes every entry as a stored dictionary is loaded. Throws
    // ScrivetError decoding whose message names the failing value.
    static UserDictionary decode(std::string_view bytes);

    static std::optional<std::vector<DictionaryEntry::Confusion>> mergedConfusions(
        const std::optional<std::vector<DictionaryEntry::Confusion>>& first,
        const std::optional<std::vector<DictionaryEntry::Confusion>>& second, std::string_view canonical,
        EntryProvenance provenance, const std::vector<std::string>& variants);
    // Letters a to z of a string as bytes (A to Z folded when `folding`); nothing when any other
    // scalar is present or nothing is left after trimming ASCII white space.
    static std::optional<std::string> asciiLetterCodes(std::string_view text, bool trimming, bool folding);
    // A rarely confirmed automatic learning that is only the front or back of a common word heard.
    static bool isUntrustedJunkEdgeFragment(const DictionaryEntry& entry);

    bool operator==(const UserDictionary& other) const { return entries_ == other.entries_; }

private:
    static std::vector<std::string> mergedVariants(const std::vector<std::string>& first,
                                                   const std::vector<std::string>& second, std::string_view canonical);
    // Stores `entry` under its own id, replacing any entry of an equal id.
    void store(DictionaryEntry entry);
    template <class Predicate> std::vector<EntryID> removeWhere(Predicate predicate);

    // The sorted list of the current entries, once asked for; dropped by every change. Copies of
    // the dictionary share it until either changes.
    class SortedList {
    public:
        SortedList() = default;
        SortedList(const SortedList& other) : list_(other.list_.load()) {}
        SortedList& operator=(const SortedList& other) {
            list_.store(other.list_.load());
            return *this;
        }
        // A dictionary moved from is left without the list of the entries it gave away.
        SortedList(SortedList&& other) noexcept : list_(other.list_.exchange(nullptr)) {}
        SortedList& operator=(SortedList&& other) noexcept {
            list_.store(other.list_.exchange(nullptr));
            return *this;
        }
        std::shared_ptr<const std::vector<DictionaryEntry>> get() const { return list_.load(); }
        void set(std::shared_ptr<const std::vector<DictionaryEntry>> list) const { list_.store(std::move(list)); }
        void drop() { list_.store(nullptr); }

    private:
        mutable std::atomic<std::shared_ptr<const std::vector<DictionaryEntry>>> list_;
    };

    Entries entries_;
    SortedList sorted_;
};

// The plain JSON form, without the load normalization of `decode`.
void to_json(Json& j, const UserDictionary& dictionary);
void from_json(const Json& j, UserDictionary& dictionary);

} // namespace scrivet
