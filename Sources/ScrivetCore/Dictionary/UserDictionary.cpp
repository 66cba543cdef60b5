/*
 * Keeps dictionary entries in a map under their ids, merges new knowledge into them, prunes them
 * and converts them to and from JSON. Additions go through upsert, which enriches the stored
 * entry, and remote copies through mergeRemote, which starts from whichever copy was seen last;
 * both clamp the result and hand it to store. The alphabetical list is built on demand and cached,
 * so each method that changes the map has to drop that cache. Loading reads all pairs first and
 * only then builds a dictionary from them.
 */
#include "ScrivetCore/Dictionary/UserDictionary.hpp"

#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Dictionary/DictionaryJson.hpp"
#include "ScrivetCore/Dictionary/Scoring.hpp"
#include "ScrivetCore/Dictionary/EntryGuards.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Collation.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace scrivet {

namespace {

using Confusions = std::vector<DictionaryEntry::Confusion>;
using CanonicalSet = std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual>;

bool isAsciiWhitespaceCode(char32_t cp) { return cp == 9 || cp == 10 || cp == 11 || cp == 12 || cp == 13 || cp == 32; }

Date later(Date a, Date b) { return std::max(a, b); }

// Negative when `to` lies before `from`; Scoring::decayed then leaves the score unchanged.
double daysBetween(Date from, Date to) {
    return std::chrono::duration<double>(to - from).count() / 86'400.0;
}

std::vector<std::string> authorityEventsOf(const DictionaryEntry& entry) {
    return entry.authorityEvents.value_or(std::vector<std::string>{});
}

// The events of `first` followed by those of `second`, capped.
std::optional<std::vector<std::string>> joinedAuthorityEvents(const DictionaryEntry& first, const DictionaryEntry& second) {
    auto events = authorityEventsOf(first);
    const auto more = authorityEventsOf(second);
    events.insert(events.end(), more.begin(), more.end());
    return DictionaryEntry::cappedAuthorityEvents(events);
}

// An unpinned, non-manual entry that has earned authority is trusted at least to the graduation floor.
void graduate(DictionaryEntry& entry, EntryProvenance provenance) {
    // A learned entry at 0.35 rises to 0.65, past the enforcement threshold of 0.6, while one at
    // 0.9 keeps its score. Both callers join the authority events beforehand, so that events from
    // either side can count.
    if (provenance != EntryProvenance::manual && !entry.pinnedReplacement && entry.hasEarnedAuthority())
        entry.score = std::max(entry.score, Scoring::graduationFloor);
}

// Every entry of the "entries" array, in file order. Keys must be valid identifiers; each entry is
// filed under its own id later on.
std::vector<DictionaryEntry> readPairs(const Json& document) {
    JsonField::requireObject(document, "dictionary");
    const Json& pairs = DictionaryJson::array(document, "entries");
    // An odd count means that some identifier has no entry, so the whole document is rejected
    // before any pair is read.
    if (pairs.size() % 2 != 0)
        throw ScrivetError::decoding("key \"entries\" holds " + std::to_string(pairs.size()) +
                                     " elements; identifiers and entries must alternate in pairs");
    std::vector<DictionaryEntry> entries;
    entries.reserve(pairs.size() / 2);
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        // Decoded only to reject a malformed identifier, and the value is dropped. The context
        // names the element's index in the array, so the second pair reports entries[2] and
        // entries[3].
        DictionaryJson::withContext("entries[" + std::to_string(i) + "]", [&] { return pairs[i].get<EntryID>(); });
        entries.push_back(DictionaryJson::withContext("entries[" + std::to_string(i + 1) + "]",
                                                      [&] { return pairs[i + 1].get<DictionaryEntry>(); }));
    }
    return entries;
}

} // namespace

UserDictionary::UserDictionary(std::vector<DictionaryEntry> entries) {
    entries_.reserve(entries.size());
    // When two entries share an id, the later one replaces the earlier; nothing is merged or
    // clamped here.
    for (auto& entry : entries) store(std::move(entry));
}

void UserDictionary::store(DictionaryEntry entry) {
    sorted_.drop();
    // Erase first so that the key is the entry's own id, not an equivalent spelling of it.
    entries_.erase(entry.id());
    // The id is copied out first because the entry itself is moved into the map in the same call.
    auto id = entry.id();
    entries_.emplace(std::move(id), std::move(entry));
}

std::vector<DictionaryEntry> UserDictionary::all() const { return *allShared(); }

// Returns a snapshot: a later change drops the cache and leads to a new list, while holders of the
// old pointer keep theirs unchanged.
std::shared_ptr<const std::vector<DictionaryEntry>> UserDictionary::allShared() const {
    if (auto cached = sorted_.get()) return cached;
    // Sort positions rather than entries, and copy each entry once.
    std::vector<const DictionaryEntry*> order;
    // The pointers refer into the map and are valid only because nothing changes it before the
    // copies are made.
    order.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) order.push_back(&entry);
    const Text::CaseInsensitiveOrder collation = Text::CaseInsensitiveOrder::shared();
    std::sort(order.begin(), order.end(), [&](const DictionaryEntry* a, const DictionaryEntry* b) {
        const int byCanonical = collation.compare(a->canonical, b->canonical);
        if (byCanonical != 0) return byCanonical < 0;
        return a->id().raw < b->id().raw; // a fixed order among equal canonical forms
    });
    auto list = std::make_shared<std::vector<DictionaryEntry>>();
    list->reserve(order.size());
    for (const auto* entry : order) list->push_back(*entry);
    std::shared_ptr<const std::vector<DictionaryEntry>> shared = std::move(list);
    sorted_.set(shared);
    return shared;
}

std::optional<DictionaryEntry> UserDictionary::operator[](const EntryID& id) const {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

// --- Adding and changing ------------------------------------------------------------------------------

DictionaryEntry UserDictionary::addManual(std::string canonical, std::vector<std::string> variants, bool pinned,
                                          const Clock& clock) {
    const Date now = clock.now();
    // Goes through upsert, so adding a term that exists already merges into the stored entry and
    // keeps its canonical spelling and creation date, instead of replacing it.
    return upsert(DictionaryEntry({
        .canonical = std::move(canonical),
        .variants = std::move(variants),
        .pinnedReplacement = pinned,
        .provenance = EntryProvenance::manual,
        .score = Scoring::manualBaseScore,
        .createdAt = now,
        .lastSeenAt = now,
    }));
}

// The stored entry is the base. Its canonical, confirmations, reverts and creation date survive
// untouched, and the incoming entry can only add to the other fields or raise them, until the
// final clamp. An unknown id is simply clamped and stored.
DictionaryEntry UserDictionary::upsert(const DictionaryEntry& incoming) {
    const auto it = entries_.find(incoming.id());
    if (it == entries_.end()) {
        auto result = incoming.clampedForContextualVersionedLearning();
        store(result);
        return result;
    }
    // This refers into the map, and store erases that very element, so the result has to be
    // complete before store is called.
    const DictionaryEntry& stored = it->second;
    DictionaryEntry result = stored;
    result.variants = mergedVariants(stored.variants, incoming.variants, stored.canonical);
    // For example 0.8 stored and 0.35 incoming stay at 0.8: seeing a term again with a lower score
    // does not weaken it.
    result.score = std::max(stored.score, incoming.score);
    result.pinnedReplacement = stored.pinnedReplacement || incoming.pinnedReplacement;
    result.lastSeenAt = later(stored.lastSeenAt, incoming.lastSeenAt);
    result.learningPolicy = stored.learningPolicy ? stored.learningPolicy : incoming.learningPolicy;
    result.authorityEvents = joinedAuthorityEvents(stored, incoming);
    graduate(result, stored.provenance);
    // Promotion goes one way: a learned entry becomes manual, but a learned sighting never demotes
    // a manual one. The score is raised as well, since both sides may lie below the manual base:
    // 0.4 and 0.35 give 0.4 above and 1.0 here.
    if (stored.provenance == EntryProvenance::learned && incoming.provenance == EntryProvenance::manual) {
        result.provenance = EntryProvenance::manual;
        result.score = std::max(result.score, Scoring::manualBaseScore);
    }
    // Comes after the variants and the provenance are settled, because the cap on confusions takes
    // both into account.
    result.confusions = mergedConfusions(stored.confusions, incoming.confusions, stored.canonical, result.provenance,
                                         result.variants);
    result = result.clampedForContextualVersionedLearning();
    store(result);
    return result;
}

void UserDictionary::update(const EntryID& id, const std::function<void(DictionaryEntry&)>& change) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    // The change works on a copy, so if it throws, the stored entry and the cached list stay as
    // they were. An unknown id has already returned without calling it.
    DictionaryEntry copy = it->second;
    change(copy);
    sorted_.drop();
    it->second = copy.clampedForContextualVersionedLearning();
}

void UserDictionary::remove(const EntryID& id) {
    sorted_.drop();
    entries_.erase(id);
}

// Unlike upsert, this takes the canonical, variants, pin and score from one side only, the copy
// seen last. With 0.8 locally and 0.4 in a newer remote copy the score becomes 0.4, unless earned
// authority lifts it to the graduation floor.
void UserDictionary::mergeRemote(const DictionaryEntry& remoteEntry) {
    const DictionaryEntry remote = remoteEntry.clampedForContextualVersionedLearning();
    const auto it = entries_.find(remote.id());
    if (it == entries_.end()) {
        store(remote);
        return;
    }
    const DictionaryEntry& local = it->second;
    // On equal dates the remote copy is the base.
    const bool remoteIsBase = remote.lastSeenAt >= local.lastSeenAt;
    DictionaryEntry merged = remoteIsBase ? remote : local;
    // Manual on either side wins, even over a newer learned base. The score is not raised for it,
    // and graduate then leaves the entry alone.
    if (local.provenance == EntryProvenance::manual || remote.provenance == EntryProvenance::manual)
        merged.provenance = EntryProvenance::manual;
    // Maxima rather than sums, so that merging the same remote copy twice does not inflate the
    // counts: 3 and 5 give 5, however often.
    merged.confirmations = std::max(local.confirmations, remote.confirmations);
    merged.reverts = std::max(local.reverts, remote.reverts);
    merged.createdAt = remote.createdAt < local.createdAt ? remote.createdAt : local.createdAt;
    merged.lastSeenAt = later(local.lastSeenAt, remote.lastSeenAt);
    // The local policy has precedence here even when the remote copy is the base.
    merged.learningPolicy = local.learningPolicy ? local.learningPolicy : remote.learningPolicy;
    merged.authorityEvents = joinedAuthorityEvents(local, remote);
    graduate(merged, merged.provenance);
    merged.confusions = mergedConfusions(local.confusions, remote.confusions, merged.canonical, merged.provenance,
                                         merged.variants);
    // Filed under the remote id; the base's id is canonically equal to it.
    store(merged.clampedForContextualVersionedLearning());
}

// --- Merging lists ----------------------------------------------------------------------------------

std::vector<std::string> UserDictionary::mergedVariants(const std::vector<std::string>& first,
                                                        const std::vector<std::string>& second,
                                                        std::string_view canonical) {
    // Starting with the canonical drops variants that differ from it only in case. For
    // "Kubernetes", the lists {"Cooper Netties"} and {"cooper netties", "kubernetes", "kuber
    // nettis"} give "Cooper Netties" and "kuber nettis": the first spelling wins and the order is
    // kept.
    CanonicalSet seen{Text::lowercased(canonical)};
    std::vector<std::string> result;
    for (const auto* list : {&first, &second})
        for (const auto& variant : *list)
            if (seen.insert(Text::lowercased(variant)).second) result.push_back(variant);
    return result;
}

std::optional<Confusions> UserDictionary::mergedConfusions(const std::optional<Confusions>& first,
                                                           const std::optional<Confusions>& second,
                                                           std::string_view canonical, EntryProvenance provenance,
                                                           const std::vector<std::string>& variants) {
    // Absent and empty are different: two absent lists stay absent, but a single present list,
    // even an empty one, yields a list.
    if (!first && !second) return std::nullopt;
    Confusions result;
    std::unordered_map<std::string, std::size_t, Text::CanonicalHash, Text::CanonicalEqual> indexByHeard;
    for (const auto* list : {&first, &second}) {
        if (!*list) continue;
        for (const auto& confusion : **list) {
            // The map stores positions in the result, which hold because the result is only
            // appended to until the sort below; after it they must not be used.
            const auto [it, inserted] = indexByHeard.try_emplace(Text::lowercased(confusion.heard), result.size());
            if (inserted) {
                result.push_back(confusion);
                continue;
            }
            auto& kept = result[it->second];
            // Takes the higher count, not the sum: "Scriv it" with 3 and "scriv it" with 5 become
            // one "Scriv it" with 5. Repeats within a single list are folded the same way.
            kept.count = std::max(kept.count, confusion.count);
            kept.lastSeenAt = later(kept.lastSeenAt, confusion.lastSeenAt);
        }
    }
    // Most frequent first, then most recent. The sort is stable, so full ties keep the first
    // list's confusions ahead of the second's.
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.lastSeenAt > b.lastSeenAt;
    });
    if (result.size() > DictionaryEntry::maxStoredConfusions)
        result = DictionaryEntry::cappedConfusions(std::move(result), canonical, provenance, variants);
    return result;
}

// --- Pruning ----------------------------------------------------------------------------------------

template <class Predicate>
std::vector<EntryID> UserDictionary::removeWhere(Predicate predicate) {
    // Returns the ids of the removed entries in the map's iteration order. Each id is copied
    // before its entry is erased, and erase supplies the next valid iterator.
    std::vector<EntryID> removed;
    sorted_.drop();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (predicate(it->second)) {
            removed.push_back(it->second.id());
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

std::vector<EntryID> UserDictionary::forgetStale(Date now) {
    return removeWhere([&](const DictionaryEntry& entry) {
        if (entry.provenance == EntryProvenance::manual || entry.pinnedReplacement) return false;
        // The decay serves this test only and is not written back, so repeated calls do not
        // compound it. A learned entry left at 0.35 falls below 0.05 after about 59 days, one at
        // 0.65 after about 78.
        const double decayed = Scoring::decayed(entry.score, daysBetween(entry.lastSeenAt, now));
        return decayed < Scoring::minScoreBeforeForget;
    });
}

std::vector<EntryID> UserDictionary::dropRetiredAutoLearnings() {
    return removeWhere([](const DictionaryEntry& entry) {
        // Judges stored entries by the present learning guard, so an entry accepted earlier goes
        // once the guard refuses its canonical. Manual and pinned entries are exempt.
        return entry.provenance == EntryProvenance::learned && !entry.pinnedReplacement &&
               !EntryGuards::isWorthLearning(entry.canonical);
    });
}

std::vector<EntryID> UserDictionary::dropUntrustedJunkEdgeFragments() {
    return removeWhere([](const DictionaryEntry& entry) { return isUntrustedJunkEdgeFragment(entry); });
}

// Gives the text only if it consists of ASCII letters, otherwise nothing. " The " becomes "the"
// with trimming and folding; without trimming the space rejects it, and without folding the
// capital does. Whitespace inside the text rejects it in either case.
std::optional<std::string> UserDictionary::asciiLetterCodes(std::string_view text, bool trimming, bool folding) {
    auto scalars = Text::codePoints(text);
    auto first = scalars.begin();
    auto last = scalars.end();
    if (trimming) {
        first = std::find_if_not(first, last, isAsciiWhitespaceCode);
        // The backward search stops at the trimmed start, so a text of nothing but whitespace ends
        // up as an empty range and returns nothing below.
        last = std::find_if_not(std::make_reverse_iterator(last), std::make_reverse_iterator(first), isAsciiWhitespaceCode)
                   .base();
    }
    if (first == last) return std::nullopt;
    std::string letters;
    letters.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) {
        const char32_t cp = *it;
        if (cp >= U'a' && cp <= U'z') letters.push_back(static_cast<char>(cp));
        else if (folding && cp >= U'A' && cp <= U'Z') letters.push_back(static_cast<char>(cp + 32));
        else return std::nullopt;
    }
    return letters;
}

// Recognises a learned piece of an ordinary word. If "going" counts as common and "ing" does not,
// an entry "ing" once heard as "going" qualifies. A pin, earned authority, a second confirmation
// or a score of 0.6 or more protects the entry.
bool UserDictionary::isUntrustedJunkEdgeFragment(const DictionaryEntry& entry) {
    if (entry.provenance != EntryProvenance::learned || entry.pinnedReplacement || entry.hasEarnedAuthority() ||
        !(entry.score < Scoring::enforcementThreshold) || entry.confirmations > 1)
        return false;
    // Neither trimmed nor folded: a canonical with a capital, digit, space or accent, such as
    // "API", is never taken for a fragment.
    const auto fragment = asciiLetterCodes(entry.canonical, false, false);
    if (!fragment || CommonWords::isCommon(*fragment) || !entry.confusions) return false;
    return std::any_of(entry.confusions->begin(), entry.confusions->end(), [&](const DictionaryEntry::Confusion& c) {
        const auto word = asciiLetterCodes(c.heard, true, true);
        // The heard word must be strictly longer, so a confusion that differs from the canonical
        // only in case or outer whitespace is no evidence.
        if (!word || word->size() <= fragment->size() || !CommonWords::isCommon(*word)) return false;
        return Text::startsWith(*word, *fragment) || Text::endsWith(*word, *fragment);
    });
}

// --- JSON -------------------------------------------------------------------------------------------

void to_json(Json& j, const UserDictionary& dictionary) {
    // Pairs in id order, so that a saved dictionary reads the same from one save to the next.
    std::vector<const DictionaryEntry*> ordered;
    ordered.reserve(dictionary.entries().size());
    for (const auto& [id, entry] : dictionary.entries()) ordered.push_back(&entry);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->id().raw < b->id().raw; });
    Json pairs = Json::array();
    pairs.get_ref<Json::array_t&>().reserve(2 * ordered.size());
    // Writes one flat array, id then entry, as readPairs expects: two entries give four elements.
    for (const auto* entry : ordered) {
        pairs.push_back(entry->id());
        pairs.push_back(*entry);
    }
    j = Json{{"entries", std::move(pairs)}};
}

// The new dictionary is complete before the assignment, so a decoding error leaves the old one
// untouched. Entries are taken as read, without the normalising and clamping that decode applies.
void from_json(const Json& j, UserDictionary& dictionary) { dictionary = UserDictionary(readPairs(j)); }

std::string UserDictionary::encoded() const {
    // Slashes are escaped as the stored form has always had them; a '/' byte only occurs inside
    // strings, and never inside a multi-byte sequence.
    const auto plain = dumpJson(Json(*this));
    std::string escaped;
    escaped.reserve(plain.size() + static_cast<std::size_t>(std::count(plain.begin(), plain.end(), '/')));
    for (const char c : plain) {
        // JSON reads "\/" as "/", so "a/b" comes back unchanged from decode.
        if (c == '/') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

UserDictionary UserDictionary::decode(std::string_view bytes) {
    auto entries = readPairs(parseJson(bytes));
    // The constructor stores entries as given, so they are normalised and then clamped here,
    // before it files them under their ids.
    for (auto& entry : entries) entry = entry.phoneticNormalized().clampedForContextualVersionedLearning();
    return UserDictionary(std::move(entries));
}

} // namespace scrivet
