// The "dictionary_entries" table: entry rows in both directions, the delta pull, the fingerprinted
// push in batches of one key set, and tombstones.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/AccountData/AccountDataLog.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <unordered_map>

namespace scrivet {

namespace {

// Carries dictionary entries to and from the backend table. A pull goes through deltaPull and
// delta(), which has entry() read each row. A push has dirtyEntries() compare fingerprints with
// those of the last push, row() turn the changed entries into JSON, and upsertShapeBatches() send
// them grouped by key set. Fingerprints are the state that links the steps: a push returns the map
// that a later push takes as lastPushed, and seededFingerprints() builds such a map from a pull.
// Removal is separate: deleteEntry() writes a tombstone, and a push sends nothing for an entry
// that is gone.
constexpr const char* dictionaryTable = "rest/v1/dictionary_entries";
// The conflict columns tell the backend which stored row an incoming one replaces, so a live row
// and a tombstone with the same entry_key meet in one row.
constexpr const char* dictionaryUpsertPath = "rest/v1/dictionary_entries?on_conflict=user_id,entry_key";
// Shared by entry() and row(): a score that cannot be written goes out as the value that a missing
// score is read as.
constexpr double defaultScore = 0.35;


// Points into the row, so the result is valid only while the row lives and is unchanged. A JSON
// null comes back as a pointer to null, not as nullptr, which is why callers test the type as
// well.
const nlohmann::json* member(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
}

// A count of the row: a whole number from 0 to the 64-bit limit, else nothing (the default stays).
std::optional<std::int64_t> count(const nlohmann::json& row, const char* key) {
    return SupabaseSync::checkedInteger(member(row, key), 0, std::numeric_limits<std::int64_t>::max());
}

// All or nothing: a single element that is not a string rejects the whole list, so ["a", 1] gives
// nothing rather than ["a"].
std::optional<std::vector<std::string>> texts(const nlohmann::json* value) {
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& element : *value) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

// Describes which keys a row has, not their values. Two rows get the same signature when both have
// learning_policy or both lack it, with their other keys equal.
std::string signatureOf(const nlohmann::json& row) {
    // nlohmann objects keep their keys sorted, which is the signature's order.
    std::string signature;
    for (const auto& [key, value] : row.items()) {
        if (!signature.empty()) signature.push_back(',');
        signature += key;
    }
    return signature;
}

std::vector<std::string> sortedKeys(const nlohmann::json& row) {
    std::vector<std::string> keys;
    if (row.is_object())
        for (const auto& [key, value] : row.items()) keys.push_back(key);
    return keys;
}

// Builds the message from column names, a row count, the HTTP status and the reply's error code;
// no entry values go in. The stored exception can only be inspected by throwing it again, so
// everything is caught here and a part that cannot be found stays "n/a". A reply body of
// {"code":"23505"} gives code=23505, while a numeric code is passed over.
std::string describeFailure(const std::vector<std::string>& signature, std::size_t rows, const std::exception_ptr& error) {
    std::string shape;
    for (const auto& key : signature) shape += (shape.empty() ? "" : ",") + key;
    std::string status = "n/a", code = "n/a";
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, hence the test.
        if (error) std::rethrow_exception(error);
    } catch (const ScrivetError& failure) {
        if (const auto* http = failure.as<ScrivetError::Http>()) {
            status = std::to_string(http->status);
            try {
                const auto body = parseJson(http->body);
                if (body.is_object())
                    if (auto it = body.find("code"); it != body.end() && it->is_string() && !it->get<std::string>().empty())
                        code = it->get<std::string>();
            } catch (const ScrivetError&) {
                accountDataLog().debug("dictionary push failure reply is not JSON (" + Log::describe(std::current_exception()) +
                              ")");
            }
        }
    } catch (...) {
        accountDataLog().debug("dictionary push failure has no status (" + Log::describe(std::current_exception()) + ")");
    }
    return "dictionary push failed: shape=[" + shape + "] rows=" + std::to_string(rows) + " status=" + status +
           " code=" + code;
}

} // namespace

// describeFailure reads the members, because the parameters have been moved from by then. Members
// are initialized in the order of their declaration, so description_ has to be declared after the
// other three.
SupabaseSync::DictionaryPushShapeError::DictionaryPushShapeError(std::vector<std::string> signature_,
                                                                 std::size_t rowCount_, std::exception_ptr underlying_)
    : signature(std::move(signature_)), rowCount(rowCount_), underlying(std::move(underlying_)),
      description_(describeFailure(signature, rowCount, underlying)) {}

Date SupabaseSync::now() const { return clock_.now(); }

// Pages are cut by offset, so the order must be total: entry_key settles ties between rows with
// one updated_at, which could otherwise repeat or go missing between pages. With limit 100, offset
// 100 asks for the second page. The gt filter is strict, so rows exactly at since are not
// returned.
std::string SupabaseSync::dictionaryDeltaPath(const std::optional<std::string>& since, int limit, std::size_t offset) {
    std::string path = std::string(dictionaryTable) + "?select=*&order=updated_at.asc,entry_key.asc&limit=" +
                       std::to_string(limit) + "&offset=" + std::to_string(offset);
    // An empty since means a full pull, the same as none. The encoding matters because a plus
    // sign, as in an offset of +00:00, would be read as a space in a query.
    if (since && !since->empty()) path += "&updated_at=gt." + percentEncoded(*since);
    return path;
}

// Only entry_key and canonical are required; without them as strings the row is dropped. Other
// columns that are missing or of the wrong type fall back to a default, so one bad column does not
// cost the entry.
std::optional<DictionaryEntry> SupabaseSync::entry(const nlohmann::json& row, Date now) {
    if (!row.is_object()) return std::nullopt;
    const auto* key = member(row, "entry_key");
    const auto* canonical = member(row, "canonical");
    if (!key || !key->is_string() || !canonical || !canonical->is_string()) return std::nullopt;

    DictionaryEntry::Fields fields;
    fields.id = EntryID(key->get<std::string>());
    fields.canonical = canonical->get<std::string>();
    fields.variants = texts(member(row, "variants")).value_or(std::vector<std::string>{});
    if (const auto* pinned = member(row, "pinned_replacement"); pinned && pinned->is_boolean())
        fields.pinnedReplacement = pinned->get<bool>();
    fields.provenance = EntryProvenance::manual;
    if (const auto* provenance = member(row, "provenance"); provenance && provenance->is_string())
        fields.provenance = fromRaw<EntryProvenance>(provenance->get<std::string>()).value_or(EntryProvenance::manual);
    fields.score = defaultScore;
    if (const auto* score = member(row, "score"); score && score->is_number() && std::isfinite(score->get<double>()))
        fields.score = score->get<double>();
    if (const auto value = count(row, "confirmations")) fields.confirmations = *value;
    if (const auto value = count(row, "reverts")) fields.reverts = *value;
    // Confusions are judged one by one, unlike the text lists: an element without a non-empty
    // "heard" is skipped and the others are kept.
    if (const auto* confusions = member(row, "confusions"); confusions && confusions->is_array()) {
        std::vector<DictionaryEntry::Confusion> read;
        for (const auto& object : *confusions) {
            if (!object.is_object()) continue;
            const auto* heard = member(object, "heard");
            if (!heard || !heard->is_string() || heard->get<std::string>().empty()) continue;
            DictionaryEntry::Confusion confusion;
            confusion.heard = heard->get<std::string>();
            if (const auto heardCount = count(object, "count")) confusion.count = *heardCount;
            const auto* seen = member(object, "last_seen_at");
            // A missing date is passed as JSON null, so an absent column and a null one are
            // treated alike.
            confusion.lastSeenAt = readWireDate(seen ? *seen : nlohmann::json(), now);
            read.push_back(std::move(confusion));
        }
        // When nothing readable is left the field stays unset. row() writes an unset list as an
        // empty array, so that state survives the round trip.
        if (!read.empty()) fields.confusions = std::move(read);
    }
    const auto* created = member(row, "created_at");
    fields.createdAt = readWireDate(created ? *created : nlohmann::json(), now);
    const auto* seen = member(row, "last_seen_at");
    fields.lastSeenAt = readWireDate(seen ? *seen : nlohmann::json(), now);
    if (const auto* policy = member(row, "learning_policy");
        policy && policy->is_string() && !policy->get<std::string>().empty())
        fields.learningPolicy = policy->get<std::string>();
    fields.authorityEvents = DictionaryEntry::cappedAuthorityEvents(
        texts(member(row, "authority_events")).value_or(std::vector<std::string>{}));
    // Callers get the normalized entry, so a fingerprint taken after a pull covers that form and
    // not the raw column values.
    return DictionaryEntry(std::move(fields)).phoneticNormalized();
}

// Twelve keys are always present and two are optional, so rows come in up to four shapes.
// "deleted" is sent as false each time so that an entry added again after deleteEntry() clears the
// mark on its row.
nlohmann::json SupabaseSync::row(const DictionaryEntry& entry) {
    nlohmann::json confusions = nlohmann::json::array();
    if (entry.confusions)
        for (const auto& confusion : *entry.confusions)
            confusions.push_back({{"heard", confusion.heard},
                                  {"count", confusion.count},
                                  {"last_seen_at", wireDate(confusion.lastSeenAt)}});
    nlohmann::json row = {
        {"entry_key", entry.id().raw},
        {"canonical", entry.canonical},
        {"variants", entry.variants},
        {"pinned_replacement", entry.pinnedReplacement},
        {"provenance", std::string(toRaw(entry.provenance))},
        // A score that JSON cannot carry would go out as null; the reader's default stands in.
        {"score", std::isfinite(entry.score) ? entry.score : defaultScore},
        {"confirmations", entry.confirmations},
        {"reverts", entry.reverts},
        {"confusions", std::move(confusions)},
        {"created_at", wireDate(entry.createdAt)},
        {"last_seen_at", wireDate(entry.lastSeenAt)},
        {"deleted", false},
    };
    // These two are left out when unset instead of being sent as null. That makes the key set
    // vary, which is why shapeBatches() has to group the rows.
    if (entry.learningPolicy) row["learning_policy"] = *entry.learningPolicy;
    if (entry.authorityEvents && !entry.authorityEvents->empty()) row["authority_events"] = *entry.authorityEvents;
    return row;
}

// Covers what row() sends, except the key, under which the fingerprint is stored, and the constant
// "deleted". A column added to row() must be mixed in here too, or a change to it alone would
// never be pushed. Changing the order or the set of mixed values alters the stored fingerprints'
// meaning, so entries count as dirty once more.
std::string SupabaseSync::rowFingerprint(const DictionaryEntry& entry) {
    RowFingerprint hash;
    hash.mix(entry.canonical);
    for (const auto& variant : entry.variants) hash.mix(variant);
    hash.mixBool(entry.pinnedReplacement)
        .mix(toRaw(entry.provenance))
        .mixNumber(entry.score)
        .mixInteger(entry.confirmations)
        .mixInteger(entry.reverts)
        .mixDate(entry.createdAt)
        .mixDate(entry.lastSeenAt);
    if (entry.confusions)
        for (const auto& confusion : *entry.confusions)
            hash.mix(confusion.heard).mixInteger(confusion.count).mixDate(confusion.lastSeenAt);
    hash.mix(entry.learningPolicy.value_or(""));
    if (entry.authorityEvents)
        for (const auto& event : *entry.authorityEvents) hash.mix(event);
    return hash.hex();
}

// Fingerprints are returned for all entries, not just the dirty ones, so the result can replace
// lastPushed as a whole. With a and b pushed before, and now a unchanged and c new, dirty holds c
// and the map holds a and c; b drops out.
SupabaseSync::DirtyEntries SupabaseSync::dirtyEntries(const std::vector<DictionaryEntry>& entries,
                                                      const Fingerprints& lastPushed) {
    DirtyEntries result;
    for (const auto& entry : entries) {
        auto fingerprint = rowFingerprint(entry);
        auto stored = lastPushed.find(entry.id().raw);
        if (stored == lastPushed.end() || stored->second != fingerprint) result.dirty.push_back(entry);
        result.fingerprints[entry.id().raw] = std::move(fingerprint);
    }
    return result;
}

// Seeds a key only if the merge left the pulled entry as it was, since the backend then already
// has that content. If the merge changed it, the key is left out and the next push sends the
// merged entry. With duplicate keys in merged, the last one counts.
SupabaseSync::Fingerprints SupabaseSync::seededFingerprints(const std::vector<DictionaryEntry>& pulled,
                                                            const std::vector<DictionaryEntry>& merged) {
    Fingerprints seeded;
    if (pulled.empty()) return seeded;
    std::unordered_map<std::string, const DictionaryEntry*> byKey;
    // The map points into merged and is used only within this call.
    for (const auto& entry : merged) byKey[entry.id().raw] = &entry;
    for (const auto& entry : pulled) {
        auto it = byKey.find(entry.id().raw);
        if (it == byKey.end()) continue;
        auto fingerprint = rowFingerprint(entry);
        if (fingerprint == rowFingerprint(*it->second)) seeded[entry.id().raw] = std::move(fingerprint);
    }
    return seeded;
}

// A bulk insert through PostgREST expects the same keys in each object of the array, so one batch
// never mixes shapes. Groups come out in signature order and rows keep their input order within a
// group. Five rows of one shape and two of another with limit 2 give batches of 2, 2 and 1, then
// 2.
std::vector<std::vector<nlohmann::json>> SupabaseSync::shapeBatches(const std::vector<nlohmann::json>& rows,
                                                                    std::size_t limit) {
    std::map<std::string, std::vector<const nlohmann::json*>> groups;
    for (const auto& row : rows) groups[signatureOf(row)].push_back(&row);
    std::vector<std::vector<nlohmann::json>> batches;
    // A limit of 0 would keep the loop below from advancing.
    const std::size_t size = limit == 0 ? 1 : limit;
    for (const auto& [signature, group] : groups) {
        for (std::size_t start = 0; start < group.size(); start += size) {
            std::vector<nlohmann::json> batch;
            for (std::size_t i = start; i < group.size() && i < start + size; ++i) batch.push_back(*group[i]);
            batches.push_back(std::move(batch));
        }
    }
    return batches;
}

// Batches go out one after another, and the first failure stops the rest; what was sent before it
// stays sent.
void SupabaseSync::upsertShapeBatches(const std::vector<nlohmann::json>& rows, CancelToken token) const {
    for (auto& batch : shapeBatches(rows, static_cast<std::size_t>(syncPageLimit))) {
        try {
            checkCancellation(token);
            upsert(dictionaryUpsertPath, nlohmann::json(batch), true, token);
        } catch (const CancellationError&) {
            throw CancellationError{};
        } catch (...) {
            // front() is valid because shapeBatches() does not produce empty batches.
            throw DictionaryPushShapeError(sortedKeys(batch.front()), batch.size(), std::current_exception());
        }
    }
}

SupabaseSync::DictionaryDelta SupabaseSync::delta(const RestDelta& pulled, Date now) {
    DictionaryDelta result;
    result.deletedKeys = pulled.deletedKeys;
    result.watermark = pulled.watermark;
    for (const auto& row : pulled.rows)
        if (auto read = entry(row, now)) result.entries.push_back(std::move(*read));
    return result;
}

SupabaseSync::DictionaryDelta SupabaseSync::pullDictionaryDelta(const std::optional<std::string>& since,
                                                                CancelToken token) const {
    // Read once before the request, so the rows of one pull share the same reference time.
    const Date at = now();
    // Rows are read once, by delta(), which leaves out those it cannot read.
    auto pulled = deltaPull(dictionaryTable, "entry_key", since, [](const nlohmann::json&) { return true; }, token);
    return delta(pulled, at);
}

// The new map is returned only after the last batch went through. If one fails, the exception
// leaves the caller with its old map, and the next push repeats the earlier batches too, which the
// upsert allows. With nothing dirty no request is made, yet the map returned has lost the keys of
// removed entries.
SupabaseSync::Fingerprints SupabaseSync::pushDictionaryDelta(const UserDictionary& dictionary,
                                                             const Fingerprints& lastPushed, CancelToken token) const {
    // The value from allShared() may be a temporary that ends with this statement; dirtyEntries()
    // copies what it keeps.
    auto chosen = dirtyEntries(*dictionary.allShared(), lastPushed);
    if (chosen.dirty.empty()) return std::move(chosen.fingerprints);
    std::vector<nlohmann::json> rows;
    rows.reserve(chosen.dirty.size());
    for (const auto& entry : chosen.dirty) rows.push_back(row(entry));
    upsertShapeBatches(rows, token);
    return std::move(chosen.fingerprints);
}

// Sends a single short row straight to upsert(), so a failure arrives as upsert() throws it and
// not as a DictionaryPushShapeError.
void SupabaseSync::deleteEntry(const EntryID& id, CancelToken token) const {
    const nlohmann::json tombstone = {{"entry_key", id.raw}, {"canonical", ""}, {"deleted", true}};
    upsert(dictionaryUpsertPath, nlohmann::json::array({tombstone}), true, token);
}

} // namespace scrivet
