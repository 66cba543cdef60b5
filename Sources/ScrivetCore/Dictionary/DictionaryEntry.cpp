/*
 * Implements one dictionary term: its equality, its bounded lists of misheard forms and authority
 * events, its trust tests and its JSON form. Strings are compared by canonical equivalence
 * throughout, so sets, searches and equality agree on which spellings are the same. The recording
 * methods filter their input, change a copy of the optional list, cap it and store it back, so
 * rejected input leaves the entry untouched. Decoding collects the values first and builds the
 * entry through the ordinary constructor.
 */
#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"

#include "ScrivetCore/Dictionary/DictionaryJson.hpp"
#include "ScrivetCore/Dictionary/Scoring.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>

namespace scrivet {

namespace DictionaryText {

// Canonical equivalence, not byte equality: "é" as one code point equals "e" followed by a
// combining acute accent.
bool equal(std::string_view a, std::string_view b) { return Text::canonicalEquals(a, b); }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return Text::canonicalEquals(Text::lowercased(a), Text::lowercased(b));
}

// The pairs point into `strings`, which outlives them, so the originals are copied only once the
// order is settled.
std::vector<std::string> distinctSorted(const std::vector<std::string>& strings) {
    // Composed forms order canonically equal spellings alike; the first spelling is kept.
    std::vector<std::pair<std::string, const std::string*>> distinct;
    std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> seen;
    for (const auto& s : strings)
        if (seen.insert(s).second) distinct.emplace_back(Text::nfc(s), &s);
    std::sort(distinct.begin(), distinct.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> result;
    result.reserve(distinct.size());
    for (const auto& [composed, original] : distinct) result.push_back(*original);
    return result;
}

} // namespace DictionaryText

namespace {

constexpr std::size_t maxConfusionCharacters = 40;
constexpr std::size_t maxConfusionWords = 4;
constexpr std::size_t maxAuthorityEventCharacters = 64;
// Reverts beyond this number no longer raise the count of events that earned authority asks for.
constexpr std::size_t maxRevertsCounted = 6;

using CanonicalSet = std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual>;

// Only the space character separates words, and empty pieces between repeated spaces are skipped:
// "foo  bar" counts 2, while words joined by a tab count as one.
std::size_t spaceSeparatedWordCount(std::string_view text) {
    std::size_t count = 0;
    for (const auto& piece : Text::split(text, " "))
        if (!piece.empty()) ++count;
    return count;
}

// Order matters, and the four-iterator form makes lists of different lengths unequal without
// reading past the shorter one.
bool sameStrings(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), DictionaryText::equal);
}

// An absent list differs from a present but empty one; once both are known to be present or both
// absent, testing `a` alone is enough before dereferencing.
template <class T, class Equal>
bool sameOptionalLists(const std::optional<std::vector<T>>& a, const std::optional<std::vector<T>>& b, Equal equal) {
    if (a.has_value() != b.has_value()) return false;
    return !a || std::equal(a->begin(), a->end(), b->begin(), b->end(), equal);
}

// A date rounded to the nearest whole millisecond, halves away from zero.
Date roundedToMilliseconds(Date date) {
    constexpr std::int64_t nanosPerMilli = 1'000'000;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    // Integer division truncates towards zero, so the remainder carries the sign of the date and
    // each side needs its own branch. 1,500,000 ns gives 1 with rest 500,000 and becomes 2;
    // −1,500,000 ns gives −1 with rest −500,000 and becomes −2.
    auto millis = nanos / nanosPerMilli;
    const auto rest = nanos % nanosPerMilli;
    if (rest >= nanosPerMilli / 2) ++millis;
    else if (rest <= -nanosPerMilli / 2) --millis;
    return Date{std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(millis))};
}

// Works on its own copy and touches dates alone, those inside the confusions included, so entries
// that differ by less than the rounding can compare equal.
DictionaryEntry wireNormalized(DictionaryEntry entry) {
    entry.createdAt = roundedToMilliseconds(entry.createdAt);
    entry.lastSeenAt = roundedToMilliseconds(entry.lastSeenAt);
    if (entry.confusions)
        for (auto& confusion : *entry.confusions) confusion.lastSeenAt = roundedToMilliseconds(confusion.lastSeenAt);
    return entry;
}

} // namespace

// The default score depends on provenance and applies only when none was given; an explicit 0
// stays 0. The id is derived from the member `canonical`, because the field it came from has
// already been moved out, so `canonical` must stay declared before `id_`.
DictionaryEntry::DictionaryEntry(Fields fields)
    : canonical(std::move(fields.canonical)),
      variants(std::move(fields.variants)),
      pinnedReplacement(fields.pinnedReplacement),
      provenance(fields.provenance),
      score(fields.score.value_or(fields.provenance == EntryProvenance::manual ? Scoring::manualBaseScore
                                                                               : Scoring::learnedBaseScore)),
      confirmations(fields.confirmations),
      reverts(fields.reverts),
      createdAt(fields.createdAt),
      lastSeenAt(fields.lastSeenAt),
      confusions(std::move(fields.confusions)),
      learningPolicy(std::move(fields.learningPolicy)),
      authorityEvents(std::move(fields.authorityEvents)),
      id_(fields.id ? std::move(*fields.id) : EntryID::forTerm(canonical)) {}

bool DictionaryEntry::Confusion::operator==(const Confusion& other) const {
    return count == other.count && lastSeenAt == other.lastSeenAt && DictionaryText::equal(heard, other.heard);
}

// Scores and dates are compared exactly here, and lists element by element in order. The presence
// check on `learningPolicy` must come before its two values are dereferenced.
bool DictionaryEntry::operator==(const DictionaryEntry& other) const {
    return id_ == other.id_ && DictionaryText::equal(canonical, other.canonical) &&
           sameStrings(variants, other.variants) && pinnedReplacement == other.pinnedReplacement &&
           provenance == other.provenance && score == other.score && confirmations == other.confirmations &&
           reverts == other.reverts && createdAt == other.createdAt && lastSeenAt == other.lastSeenAt &&
           sameOptionalLists(confusions, other.confusions, std::equal_to<>{}) &&
           learningPolicy.has_value() == other.learningPolicy.has_value() &&
           (!learningPolicy || DictionaryText::equal(*learningPolicy, *other.learningPolicy)) &&
           sameOptionalLists(authorityEvents, other.authorityEvents, DictionaryText::equal);
}

// --- Confusions -------------------------------------------------------------------------------------

void DictionaryEntry::recordConfusion(std::string_view heard, Date now) {
    // Limits apply to the trimmed text and are inclusive: 40 characters in 4 words pass, 41
    // characters or 5 words are dropped. Characters are grapheme clusters, so a letter with a
    // combining accent counts once. The term itself in another case is no mishearing and is
    // dropped as well.
    const std::string t = Text::trimmed(heard);
    if (t.empty() || Text::graphemeCount(t) > maxConfusionCharacters || spaceSeparatedWordCount(t) > maxConfusionWords ||
        DictionaryText::equalIgnoringCase(t, canonical))
        return;

    // An absent list starts out empty here, but the member is assigned only at the end, so
    // rejected text never turns absent into empty.
    auto list = confusions.value_or(std::vector<Confusion>{});
    const auto lowered = Text::lowercased(t);
    const auto found = std::find_if(list.begin(), list.end(), [&](const Confusion& confusion) {
        return Text::canonicalEquals(Text::lowercased(confusion.heard), lowered);
    });
    // The spelling recorded first stays: "foo bar" after "Foo Bar" raises the count of "Foo Bar"
    // to 2 and renews its date.
    if (found != list.end()) {
        // Saturates: a count read from a file may already sit at the top of the range.
        if (found->count < std::numeric_limits<std::int64_t>::max()) ++found->count;
        found->lastSeenAt = now;
    } else {
        list.push_back(Confusion{t, 1, now});
    }
    // Capping ranks the new confusion with the others, so with its count of 1 it may itself be the
    // one dropped. It also leaves the list in keeping order, while a list within the limit keeps
    // its order of arrival.
    if (list.size() > maxStoredConfusions) list = cappedConfusions(std::move(list), canonical, provenance, variants);
    confusions = std::move(list);
}

// Most frequent first, then most recent, with full ties left in stored order. Counts 3, 5, 3,
// where the last was seen latest, come out as second, third, first. The sort runs on a copy, so
// the texts can be moved out without touching the entry.
std::vector<std::string> DictionaryEntry::topConfusions() const {
    if (!confusions) return {};
    auto ordered = *confusions;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Confusion& a, const Confusion& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.lastSeenAt > b.lastSeenAt;
    });
    std::vector<std::string> heard;
    heard.reserve(ordered.size());
    for (auto& confusion : ordered) heard.push_back(std::move(confusion.heard));
    return heard;
}

std::vector<DictionaryEntry::Confusion> DictionaryEntry::cappedConfusions(std::vector<Confusion> list,
                                                                          std::string_view canonical,
                                                                          EntryProvenance provenance,
                                                                          const std::vector<std::string>& variants) {
    // A list within the limit comes back as it is, unsorted; the ranking below only decides what
    // to drop.
    if (list.size() <= maxStoredConfusions) return list;

    CanonicalSet loweredVariants;
    for (const auto& variant : variants) loweredVariants.insert(Text::lowercased(variant));

    // The keeping order's first two rules, computed once per confusion.
    struct Key {
        bool riskyVersioned = false;
        bool isVariant = false;
    };
    std::vector<Key> keys(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The pair test runs for learned entries only; for others this rule ties and the variant
        // rule decides first.
        keys[i].riskyVersioned =
            provenance == EntryProvenance::learned && riskyVersionedPair(canonical, list[i].heard);
        keys[i].isVariant = loweredVariants.contains(Text::lowercased(list[i].heard));
    }
    // Indices are sorted instead of the confusions, so that `keys` and `list` keep matching
    // positions while the comparator reads them.
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // At the first differing rule, true goes before false: a risky versioned pair heard once
        // outranks a plain confusion heard 50 times, and a variant outranks a more frequent form
        // that is no variant.
        if (keys[a].riskyVersioned != keys[b].riskyVersioned) return keys[a].riskyVersioned;
        if (keys[a].isVariant != keys[b].isVariant) return keys[a].isVariant;
        if (list[a].count != list[b].count) return list[a].count > list[b].count;
        if (list[a].lastSeenAt != list[b].lastSeenAt) return list[a].lastSeenAt > list[b].lastSeenAt;
        return list[a].heard < list[b].heard; // UTF-8 byte order
    });
    std::vector<Confusion> kept;
    kept.reserve(maxStoredConfusions);
    // The early return guarantees more than `maxStoredConfusions` indices here, and each occurs
    // once, so no element is moved from twice.
    for (std::size_t i = 0; i < maxStoredConfusions; ++i) kept.push_back(std::move(list[order[i]]));
    return kept;
}

// --- Authority events -------------------------------------------------------------------------------

void DictionaryEntry::recordAuthorityEvent(std::string_view identifier) {
    const std::string t = Text::trimmed(identifier);
    if (t.empty() || Text::graphemeCount(t) > maxAuthorityEventCharacters) return;
    auto list = authorityEvents.value_or(std::vector<std::string>{});
    // Recording the same event again changes nothing, so repeats cannot add up to earned
    // authority.
    if (std::any_of(list.begin(), list.end(), [&](const std::string& event) { return DictionaryText::equal(event, t); }))
        return;
    list.push_back(t);
    // The cap follows sorted order, not age. With a full list, an identifier that sorts after all
    // the others is dropped again at once, while one that sorts earlier pushes out the last.
    authorityEvents = cappedAuthorityEvents(list);
}

std::optional<std::vector<std::string>> DictionaryEntry::cappedAuthorityEvents(const std::vector<std::string>& events) {
    // No events are represented as an absent list, never as an empty one.
    if (events.empty()) return std::nullopt;
    auto result = DictionaryText::distinctSorted(events);
    if (result.size() > maxAuthorityEvents) result.resize(maxAuthorityEvents);
    return result;
}

// --- Normalization and snapshots ----------------------------------------------------------------------

DictionaryEntry DictionaryEntry::phoneticNormalized() const {
    // For a learned entry, only variants that were also heard as confusions survive, compared
    // without case; other entries are returned unchanged. With variants "foo bar" and "fubar" and
    // the confusion "Foo Bar", just "foo bar" remains. Without confusions, no variant does.
    if (provenance != EntryProvenance::learned) return *this;
    CanonicalSet heard;
    if (confusions)
        for (const auto& confusion : *confusions) heard.insert(Text::lowercased(confusion.heard));
    DictionaryEntry copy = *this;
    copy.variants.clear();
    for (const auto& variant : variants)
        if (heard.contains(Text::lowercased(variant))) copy.variants.push_back(variant);
    // With the pin cleared, whether the learned copy is enforced depends on its score alone.
    copy.pinnedReplacement = false;
    return copy;
}

bool DictionaryEntry::matchesExactCreationSnapshot(const DictionaryEntry& other) const {
    // The negated form also rejects NaN, for which a plain "greater than" test would be false and
    // let the entry through.
    if (!(std::fabs(score - other.score) <= 1e-9)) return false;
    auto mine = wireNormalized(*this);
    const auto theirs = wireNormalized(other);
    // The scores have passed the tolerance, so they are made identical; otherwise the exact
    // comparison in `operator==` would reject a difference of, say, 1e-12.
    mine.score = theirs.score;
    return mine == theirs;
}

// --- Trust ------------------------------------------------------------------------------------------

bool DictionaryEntry::isEnforced() const {
    // Any one of the three suffices: a manual entry is enforced whatever its score, and a learned
    // one needs a pin or a score at or above the threshold.
    return provenance == EntryProvenance::manual || pinnedReplacement || score >= Scoring::enforcementThreshold;
}

bool DictionaryEntry::hasEarnedAuthority() const {
    const std::size_t events = authorityEvents ? authorityEvents->size() : 0;
    // Negative reverts count as 0, which also keeps them from turning into huge unsigned values in
    // the cast. No reverts need 2 events, 3 reverts need 5, and 10 reverts are capped at 6 and
    // need 8.
    const std::size_t countedReverts = reverts <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(reverts), maxRevertsCounted);
    return events >= countedReverts + 2;
}

// --- JSON -------------------------------------------------------------------------------------------

void to_json(Json& j, const DictionaryEntry::Confusion& confusion) {
    j = Json::object();
    j["heard"] = confusion.heard;
    j["count"] = confusion.count;
    j["lastSeenAt"] = DictionaryJson::fromDate(confusion.lastSeenAt);
}

void from_json(const Json& j, DictionaryEntry::Confusion& confusion) {
    JsonField::requireObject(j, "confusion");
    confusion.heard = JsonField::string(j, "heard");
    confusion.count = JsonField::integer(j, "count");
    confusion.lastSeenAt = DictionaryJson::date(j, "lastSeenAt");
}

void to_json(Json& j, const DictionaryEntry& entry) {
    // Checked before anything is built: a JSON value whose construction throws would leak.
    const double score = requireFinite(entry.score, "score of " + entry.id().raw);
    // Built in a local value and moved at the end, so an exception on the way leaves `j` as it
    // was.
    Json out = Json::object();
    out["id"] = entry.id();
    out["canonical"] = entry.canonical;
    out["variants"] = entry.variants;
    out["pinnedReplacement"] = entry.pinnedReplacement;
    out["provenance"] = entry.provenance;
    out["score"] = score;
    out["confirmations"] = entry.confirmations;
    out["reverts"] = entry.reverts;
    out["createdAt"] = DictionaryJson::fromDate(entry.createdAt);
    out["lastSeenAt"] = DictionaryJson::fromDate(entry.lastSeenAt);
    // Absent optionals are left out, not written as null, while an empty list is written as an
    // empty array; the difference survives a round trip.
    if (entry.confusions) out["confusions"] = *entry.confusions;
    if (entry.learningPolicy) out["learningPolicy"] = *entry.learningPolicy;
    if (entry.authorityEvents) out["authorityEvents"] = *entry.authorityEvents;
    j = std::move(out);
}

void from_json(const Json& j, DictionaryEntry& entry) {
    JsonField::requireObject(j, "dictionary entry");
    DictionaryEntry::Fields fields;
    const Json& id = JsonField::require(j, "id");
    fields.id = DictionaryJson::withContext("id", [&] { return id.get<EntryID>(); });
    fields.canonical = JsonField::string(j, "canonical");
    fields.variants = DictionaryJson::stringArray(j, "variants");
    fields.pinnedReplacement = JsonField::boolean(j, "pinnedReplacement");
    const Json& provenance = JsonField::require(j, "provenance");
    fields.provenance = DictionaryJson::withContext("provenance", [&] { return provenance.get<EntryProvenance>(); });
    // Score and id are filled from the JSON, so the constructor's defaults for them do not come
    // into play for a decoded entry.
    fields.score = JsonField::number(j, "score");
    fields.confirmations = JsonField::integer(j, "confirmations");
    fields.reverts = JsonField::integer(j, "reverts");
    fields.createdAt = DictionaryJson::date(j, "createdAt");
    fields.lastSeenAt = DictionaryJson::date(j, "lastSeenAt");
    // A missing key and null both leave the confusions absent. A stored list longer than the limit
    // is taken whole, and is cut only when a later recording caps it.
    if (const auto it = j.find("confusions"); it != j.end() && !it->is_null()) {
        const Json& list = DictionaryJson::array(j, "confusions");
        std::vector<DictionaryEntry::Confusion> confusions;
        confusions.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            confusions.push_back(DictionaryJson::withContext("confusions[" + std::to_string(i) + "]", [&] {
                return list[i].get<DictionaryEntry::Confusion>();
            }));
        fields.confusions = std::move(confusions);
    }
    fields.learningPolicy = JsonField::optionalString(j, "learningPolicy");
    fields.authorityEvents = DictionaryJson::optionalStringArray(j, "authorityEvents");
    // Assigned only after every field has been decoded, so a failure leaves the target entry
    // unchanged.
    entry = DictionaryEntry(std::move(fields));
}

// Copies the leading variants in stored order; an entry with fewer than three gives all it has,
// and one without variants gives an empty list.
std::vector<std::string> DictionaryEntry::firstVariants() const {
    constexpr std::size_t maxSoundsLike = 3;
    const auto count = std::min(variants.size(), maxSoundsLike);
    return {variants.begin(), variants.begin() + static_cast<std::ptrdiff_t>(count)};
}

} // namespace scrivet
