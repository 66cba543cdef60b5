/*
 * Turns the dictionary into a bounded, ordered list of terms and a record identifying that list.
 * select() filters the entries, sorts them with before(), groups those that share a phonetic key,
 * then fills the count and byte budgets in rank order. Entries that sound alike go in together or
 * not at all. Since before() settles ties down to the entry id, equal input gives equal terms and
 * an equal fingerprint.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSelector.hpp"

#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/Phonetics.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <compare>
#include <unordered_map>
#include <cstdint>

namespace scrivet {

void to_json(Json& j, const SonioxFirstStreamContext& c) {
    j = Json{{"mode", std::string(toRaw(c.mode))},  {"selectorVersion", c.selectorVersion},
             {"attachedCount", c.attachedCount},     {"utf8Bytes", c.utf8Bytes},
             {"budgetTruncated", c.budgetTruncated}, {"fingerprint", c.fingerprint}};
}

void from_json(const Json& j, SonioxFirstStreamContext& c) {
    JsonField::requireObject(j, "firstStreamContext");
    // Reading into a local leaves the caller's value untouched when a field throws.
    SonioxFirstStreamContext read;
    if (auto it = j.find("mode"); it != j.end() && !it->is_null()) it->get_to(read.mode);
    read.selectorVersion = JsonField::optionalInteger(j, "selectorVersion").value_or(0);
    read.attachedCount = JsonField::optionalInteger(j, "attachedCount").value_or(0);
    read.utf8Bytes = JsonField::optionalInteger(j, "utf8Bytes").value_or(0);
    read.budgetTruncated = JsonField::optionalBoolean(j, "budgetTruncated").value_or(false);
    read.fingerprint = JsonField::optionalString(j, "fingerprint").value_or("");
    c = std::move(read);
}

namespace {

bool rejectedScalar(char32_t cp) {
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
    switch (Text::generalCategory(cp)) {
    case Text::GeneralCategory::lineSeparator:
    case Text::GeneralCategory::paragraphSeparator:
    case Text::GeneralCategory::control:
    case Text::GeneralCategory::format: return true;
    default: return false;
    }
}

struct Ranked {
    // Points into the dictionary, which therefore has to outlive the ranking.
    const DictionaryEntry* entry;
    std::string term;
    bool manualTier;
    // The ranking fields, copied beside each other so that sorting reads one record.
    double score;
    std::int64_t confirmations;
    Date lastSeenAt;
    std::string key;
    // Only ties on the ranking fields need it: made on first use.
    mutable std::optional<std::string> normalizedForm;

    const std::string& normalized() const {
        if (!normalizedForm) normalizedForm = DictionaryApplier::normalizedSurface(entry->canonical);
        return *normalizedForm;
    }
};

// Whether `a` comes before `b`. Total over distinct ids, so the order of the input never shows.
bool before(const Ranked& a, const Ranked& b) {
    if (a.manualTier != b.manualTier) return a.manualTier;
    // strong_order also orders NaN and signed zeros, which plain < does not; std::sort needs a
    // consistent order.
    if (auto order = std::strong_order(a.score, b.score); order != 0) return order > 0;
    if (a.confirmations != b.confirmations) return a.confirmations > b.confirmations;
    if (a.lastSeenAt != b.lastSeenAt) return a.lastSeenAt > b.lastSeenAt;
    // UTF-8 byte order is code-point order.
    if (auto order = a.normalized().compare(b.normalized()); order != 0) return order < 0;
    if (auto order = a.entry->canonical.compare(b.entry->canonical); order != 0) return order < 0;
    return a.entry->id().raw < b.entry->id().raw;
}

} // namespace

std::optional<std::string> SonioxContextSelector::sanitizedTerm(std::string_view canonical) {
    const auto term = Text::trimmedView(canonical);
    // The length is measured after trimming, in bytes rather than characters.
    if (term.empty() || term.size() > maxTermUTF8Bytes) return std::nullopt;
    for (std::size_t i = 0; i < term.size();) {
        const auto byte = static_cast<unsigned char>(term[i]);
        if (byte < 0x80) { // ASCII: only the C0 controls and DEL are refused
            if (byte < 0x20 || byte == 0x7F) return std::nullopt;
            ++i;
        } else if (rejectedScalar(Text::decodeAt(term, i))) {
            return std::nullopt;
        }
    }
    return std::string(term);
}

// A single word without a code empties the whole key, and select() then treats the entry as having
// no homophones. The "-" keeps word boundaries in the key, so the same codes split differently do
// not match.
std::string SonioxContextSelector::phoneticKey(std::string_view canonical) {
    const auto words = Tokenizer::words(canonical);
    if (words.empty()) return {};
    std::string key;
    for (const auto& word : words) {
        auto code = Phonetics::doubleMetaphone(word).primary;
        if (code.empty()) return {};
        if (!key.empty()) key += '-';
        key += code;
    }
    return key;
}

// For the three bytes a"b the cost is 3 + 3 + 1 = 7.
std::int64_t SonioxContextSelector::serializedTermCost(std::string_view term) {
    return 3 + std::int64_t(term.size()) + std::int64_t(std::count_if(term.begin(), term.end(), [](char c) {
               return c == '"' || c == '\\';
           }));
}

SonioxContextSelection SonioxContextSelector::select(const UserDictionary& dictionary,
                                                     const SonioxContextSuppression& suppression,
                                                     double learnedScoreFloor, const std::set<std::string>& skipTerms) {
    std::vector<Ranked> ranked;
    ranked.reserve(dictionary.entries().size());
    for (const auto& [id, entry] : dictionary.entries()) {
        if (suppression.isSuppressed(entry.id())) continue;
        bool manualTier = false;
        // A pin lifts learned and imported entries into the manual tier, which ranks first and is
        // exempt from the score floor. For a learned entry the pin is tested before the
        // quarantine, so a pinned one stays in even if quarantined.
        switch (entry.provenance) {
        case EntryProvenance::manual: manualTier = true; break;
        case EntryProvenance::learned:
            if (entry.pinnedReplacement) manualTier = true;
            else if (entry.isEdgeTruncationQuarantinedEntry()) continue;
            break;
        case EntryProvenance::imported: manualTier = entry.pinnedReplacement; break;
        }
        if (!manualTier && entry.score < learnedScoreFloor) continue;
        auto term = sanitizedTerm(entry.canonical);
        if (!term) continue;
        ranked.push_back({&entry, std::move(*term), manualTier, entry.score, entry.confirmations, entry.lastSeenAt, {},
                          std::nullopt});
    }
    // Sorting positions moves no strings.
    std::vector<std::uint32_t> order(ranked.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = std::uint32_t(i);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return before(ranked[a], ranked[b]); });

    std::unordered_map<std::string, std::vector<std::uint32_t>> groups;
    // Walking in rank order leaves each group sorted best first. Grouping covers every ranked
    // candidate, before any budget or skipTerms is applied.
    for (const auto index : order) {
        auto& candidate = ranked[index];
        candidate.key = phoneticKey(candidate.entry->canonical);
        if (candidate.key.empty()) continue;
        auto& group = groups[candidate.key];
        group.push_back(index);
        // One oversized group empties the entire selection, not just that group: a seventh entry
        // with the same key is enough.
        if (group.size() > maxHomophoneGroupSize) return SonioxContextSelection::none();
    }

    SonioxContextSelection selection;
    std::vector<bool> seen(ranked.size(), false); // one slot per candidate, that is per entry id
    std::int64_t bytes = 0;
    bool truncated = false;
    for (const auto index : order) {
        if (seen[index]) continue;
        const auto& candidate = ranked[index];
        // A group is handled at the place of its best-ranked member, so lower-ranked homophones
        // move up with it.
        std::vector<std::uint32_t> unit{index};
        if (!candidate.key.empty()) {
            const auto& group = groups.at(candidate.key);
            if (group.size() >= 2) unit = group;
        }
        // skipTerms affects lone entries only; a member of a homophone group stays even when it is
        // listed, so the group remains complete.
        if (unit.size() == 1 && skipTerms.contains(candidate.entry->canonical)) {
            seen[index] = true;
            continue;
        }
        std::int64_t cost = 0;
        for (auto member : unit) cost += serializedTermCost(ranked[member].term);
        // A unit that does not fit is passed over and the loop goes on, so a smaller one further
        // down may still enter. At 15,990 bytes a unit costing 13 would make 16,003 and is left
        // out, while a later one costing 8 brings the total to 15,998.
        if (std::int64_t(selection.terms.size() + unit.size()) > termCountBudget || bytes + cost > utf8ByteBudget) {
            truncated = true;
        } else {
            for (auto member : unit) selection.terms.push_back(ranked[member].term);
            bytes += cost;
        }
        // Marked whether taken or not, so a group that did not fit is not tried again at its next
        // member.
        for (auto member : unit) seen[member] = true;
    }

    auto& identity = selection.identity;
    identity.mode = selection.terms.empty() ? SonioxFirstStreamContextMode::none
                                            : SonioxFirstStreamContextMode::dictionaryTermsV2;
    identity.selectorVersion = selectorVersion;
    identity.attachedCount = std::int64_t(selection.terms.size());
    identity.utf8Bytes = bytes;
    identity.budgetTruncated = truncated;
    // Terms passed sanitizedTerm(), which refuses control characters, so a newline cannot occur
    // inside one and the joined text has a single reading. The order of the terms is part of the
    // fingerprint.
    identity.fingerprint = selection.terms.empty() ? "" : SonioxFingerprint::hex(Text::join(selection.terms, "\n"));
    return selection;
}

} // namespace scrivet
