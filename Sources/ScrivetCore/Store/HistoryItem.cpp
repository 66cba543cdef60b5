/*
 * Converts history rows to and from JSON and answers small questions about a row's protection and
 * origin. decodeHistoryRows parses the whole document, then hands each element to from_json, which
 * throws on the first field that does not fit, so that one row is dropped and the rest go on. The
 * durability state travels as text through toRaw and fromRaw. A field added to HistoryItem must be
 * added to both to_json and from_json, or it is lost on the next save.
 */
#include "ScrivetCore/Store/HistoryItem.hpp"

#include "ScrivetCore/Account/OriginDevice.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using State = HistoryItem::DurabilityState;
// fromRaw searches this list, so a new state must be added here as well as in toRaw. Otherwise it
// would be written but refused on reading.
constexpr std::array<State, 5> allStates{State::queued, State::retrying, State::failed, State::playbackOnly,
                                         State::completed};

// Keeps an absent list apart from an empty one: a missing or null key gives nothing, while []
// gives an empty vector. A single element that is not a string rejects the whole list.
std::optional<std::vector<std::string>> optionalStrings(const Json& j, std::string_view key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw ScrivetError::decoding("\"" + std::string(key) + "\" is not a list of strings");
    std::vector<std::string> out;
    out.reserve(it->size());
    for (const auto& value : *it) {
        if (!value.is_string()) throw ScrivetError::decoding("\"" + std::string(key) + "\" is not a list of strings");
        out.push_back(value.get<std::string>());
    }
    return out;
}

template <class T>
void putOptional(Json& j, std::string_view key, const std::optional<T>& value) {
    // An absent value writes no key at all rather than null.
    if (value) j[std::string(key)] = *value;
}

void putOptionalDate(Json& j, std::string_view key, const std::optional<Date>& value) {
    if (value) j[std::string(key)] = Iso8601::format(*value);
}

} // namespace

std::string_view toRaw(State state) {
    switch (state) {
    case State::queued: return "queued";
    case State::retrying: return "retrying";
    case State::failed: return "failed";
    case State::playbackOnly: return "playbackOnly";
    case State::completed: return "completed";
    }
    // Reached only by a value outside the enumeration, as every state returns above.
    return "queued";
}

template <> std::optional<State> fromRaw<State>(std::string_view raw) {
    // Searches with toRaw, so the spellings stand in one place and reading cannot drift from
    // writing. The match is exact, including case.
    for (const auto state : allStates)
        if (toRaw(state) == raw) return state;
    return std::nullopt;
}

bool HistoryItem::isDurabilityEvictionProtected() const {
    // A completed or absent state does not settle the matter: the explicit flag can still protect
    // the row.
    if (durabilityState && *durabilityState != State::completed) return true;
    return durabilityProtected.value_or(false);
}

std::optional<std::string> HistoryItem::originLabel() const {
    // The platform is required and the device name is not; a missing name is passed on as an empty
    // string.
    if (!originPlatform || originPlatform->empty()) return std::nullopt;
    auto label = OriginDevice::label(*originPlatform, originDeviceName.value_or(std::string()));
    if (label.empty()) return std::nullopt;
    return label;
}

void to_json(Json& j, const HistoryItem& item) {
    j = Json::object();
    j["id"] = item.id.uppercaseString();
    j["raw"] = item.raw;
    j["cleaned"] = item.cleaned;
    j["date"] = Iso8601::format(item.date);
    j["usedLLM"] = item.usedLLM;
    putOptional(j, "wavRelPath", item.wavRelPath);
    // JSON has no form for NaN or infinity, so the number is checked before it is stored.
    if (item.duration) j["duration"] = requireFinite(*item.duration, "duration");
    putOptional(j, "promptTerms", item.promptTerms);
    putOptional(j, "hintTerms", item.hintTerms);
    putOptional(j, "taught", item.taught);
    putOptional(j, "appName", item.appName);
    putOptional(j, "originPlatform", item.originPlatform);
    putOptional(j, "originDeviceName", item.originDeviceName);
    putOptionalDate(j, "modifiedAt", item.modifiedAt);
    putOptional(j, "audioClipID", item.audioClipID);
    putOptional(j, "m4aRelPath", item.m4aRelPath);
    putOptional(j, "mode", item.mode);
    putOptional(j, "language", item.language);
    putOptional(j, "durabilityTakeID", item.durabilityTakeID);
    if (item.durabilityState) j["durabilityState"] = std::string(toRaw(*item.durabilityState));
    putOptional(j, "durabilityAttempts", item.durabilityAttempts);
    putOptionalDate(j, "durabilityNextAttempt", item.durabilityNextAttempt);
    putOptional(j, "durabilityLastError", item.durabilityLastError);
    putOptional(j, "durabilityProtected", item.durabilityProtected);
}

void from_json(const Json& j, HistoryItem& out) {
    JsonField::requireObject(j, "history item");
    // Filled as a local and moved out at the end, so a throw at any field leaves the caller's item
    // untouched.
    HistoryItem item;
    const auto id = Uuid::parse(JsonField::string(j, "id"));
    if (!id) throw ScrivetError::decoding("\"id\" is not a UUID");
    item.id = *id;
    item.raw = JsonField::string(j, "raw");
    item.cleaned = JsonField::string(j, "cleaned");
    item.date = JsonField::date(j, "date");
    item.usedLLM = JsonField::boolean(j, "usedLLM");
    item.wavRelPath = JsonField::optionalString(j, "wavRelPath");
    item.duration = JsonField::optionalNumber(j, "duration");
    item.promptTerms = optionalStrings(j, "promptTerms");
    item.hintTerms = optionalStrings(j, "hintTerms");
    item.taught = JsonField::optionalBoolean(j, "taught");
    item.appName = JsonField::optionalString(j, "appName");
    item.originPlatform = JsonField::optionalString(j, "originPlatform");
    item.originDeviceName = JsonField::optionalString(j, "originDeviceName");
    item.modifiedAt = JsonField::optionalDate(j, "modifiedAt");
    item.audioClipID = JsonField::optionalString(j, "audioClipID");
    item.m4aRelPath = JsonField::optionalString(j, "m4aRelPath");
    item.mode = JsonField::optionalString(j, "mode");
    item.language = JsonField::optionalString(j, "language");
    item.durabilityTakeID = JsonField::optionalString(j, "durabilityTakeID");
    if (const auto raw = JsonField::optionalString(j, "durabilityState")) {
        const auto state = fromRaw<State>(*raw);
        // An unknown state name is an error, not an absent state. Treating it as absent could drop
        // the row's protection from eviction.
        if (!state) throw ScrivetError::decoding("\"durabilityState\" names no state: " + *raw);
        item.durabilityState = *state;
    }
    item.durabilityAttempts = JsonField::optionalInteger(j, "durabilityAttempts");
    item.durabilityNextAttempt = JsonField::optionalDate(j, "durabilityNextAttempt");
    item.durabilityLastError = JsonField::optionalString(j, "durabilityLastError");
    item.durabilityProtected = JsonField::optionalBoolean(j, "durabilityProtected");
    out = std::move(item);
}

HistoryRows decodeHistoryRows(std::string_view bytes) {
    // Parsing and the array check stand outside the loop, so a failure here fails the whole read.
    // Only faults inside a single row are skipped.
    const auto document = parseJson(bytes);
    if (!document.is_array()) throw ScrivetError::decoding("history is not a list");
    static const Log log("store", "history");
    HistoryRows rows;
    rows.items.reserve(document.size());
    for (std::size_t index = 0; index < document.size(); ++index) {
        try {
            // Rows keep their order, but after a skip their positions no longer match the
            // document. With three rows and a bad second one, items holds two, skipped is 1 and
            // the log gives index 1, the position in the document.
            rows.items.push_back(document[index].get<HistoryItem>());
        } catch (const ScrivetError& error) {
            ++rows.skipped;
            log.error("history row skipped " + Log::kv("index", std::int64_t(index)) + " " + Log::kv("error", error.text()));
        }
    }
    return rows;
}

} // namespace scrivet
