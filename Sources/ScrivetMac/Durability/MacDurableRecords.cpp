/*
 * Carries a take's data between three forms: the recipe the desktop side works with, the frozen
 * request kept with the take, and JSON text. A recipe becomes a request and can be rebuilt from
 * it, apart from two identifiers of the focused app that the request leaves out. For JSON, the
 * encoder turns a value into a document through its to_json and dumps it; the readers check the
 * size, parse, and decode through from_json. Those decoders report bad input by throwing, while
 * the request conversion returns an empty optional. The folder sync at the end shares no state
 * with the rest.
 */
#include "ScrivetMac/Durability/MacDurableRecords.hpp"


#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace scrivet {

namespace {

using Destination = std::variant<MacDurableRecipe::FocusedApp, MacDurableRecipe::Slate>;

// Written into the history label of Slate requests. The way back to a recipe ignores it and relies
// on purpose, policy and note identifier. Recovery compares rebuilt requests with stored ones, so
// a changed text can make older Slate takes fail that comparison.
constexpr std::string_view slateLabel = "Slate";

// An empty array is valid and gives an empty vector; order and duplicates are kept. One element
// that is not a string, null included, fails the whole array instead of being skipped.
std::vector<std::string> stringArray(const Json& object, std::string_view key) {
    const Json& value = JsonField::require(object, key);
    if (!value.is_array()) throw ScrivetError::decoding("expected an array of strings for key " + std::string(key));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Json& element : value) {
        if (!element.is_string())
            throw ScrivetError::decoding("expected an array of strings for key " + std::string(key));
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<std::int32_t> optionalProcessID(const Json& object) {
    const auto value = JsonField::optionalInteger(object, "processID");
    if (!value) return std::nullopt;
    // The range is checked on the wide integer, before the cast: 4294967297 would otherwise narrow
    // to 1 and name another process.
    if (*value < INT32_MIN || *value > INT32_MAX) throw ScrivetError::decoding("processID is out of range");
    return static_cast<std::int32_t>(*value);
}

// Decodes a nested value through its own from_json; a library error of a wrong type or value
// becomes a decoding error that names the key.
template <class T> T nested(const Json& object, std::string_view key) {
    const Json& value = JsonField::require(object, key);
    try {
        return value.get<T>();
    } catch (const ScrivetError&) {
        // Stands before the general handler so that an error raised by an inner decoder keeps its
        // own message and is not wrapped in a second one.
        throw;
    } catch (const std::exception& error) {
        throw ScrivetError::decoding("invalid value for key " + std::string(key) + ": " + error.what());
    }
}

template <class T> std::optional<T> optionalNested(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    // A missing key and an explicit null both mean no value. Anything else must decode, so a value
    // of the wrong type still throws and is not taken for an absent one.
    if (found == object.end() || found->is_null()) return std::nullopt;
    return nested<T>(object, key);
}

Json parseRecord(std::string_view bytes, std::string_view what) {
    // Checked before parsing, so oversized text costs no parse. The limit itself passes: 16777216
    // bytes are accepted, 16777217 are refused.
    if (bytes.size() > MacDurableDisk::maximumRecordBytes)
        throw ScrivetError::decoding(std::string(what) + " is larger than " +
                                     std::to_string(MacDurableDisk::maximumRecordBytes) + " bytes");
    return parseJson(bytes);
}

} // namespace

namespace MacDurableRecipeRequest {

// Must stay the counterpart of recipe() below: recovery turns a stored request into a recipe, runs
// it through here again and reopens the outbox only if the two requests are equal. A field set
// differently here breaks that match for takes already on disk.
DurableTakeRequestSnapshot request(const MacDurableRecipe& recipe,
                                   const std::optional<DurableChunkingPolicySnapshot>& chunkingPolicy) {
    DurableTakeRequestSnapshot out;
    out.mode = recipe.mode;
    out.engine = recipe.engine;
    out.languages = recipe.languages;
    out.romanize = recipe.romanize;
    out.enhanceEnabled = recipe.enhanceEnabled;
    out.asrPrompt = std::nullopt;
    out.dictionarySHA256 = recipe.dictionarySHA256;
    out.destinationContext = recipe.context;
    if (const auto* slate = std::get_if<MacDurableRecipe::Slate>(&recipe.destination)) {
        out.purpose = DurableTakePurpose::slate;
        out.destinationPolicy = DurableTakeRequestSnapshot::DestinationPolicy::slateRecordOnly;
        // Lowercase here, uppercase in the JSON destination. Both are read back through
        // Uuid::parse, but the request holds plain text, so the case matters when requests are
        // compared.
        out.slateNoteID = slate->noteID.lowercaseString();
        out.historyDestinationLabel = std::string(slateLabel);
    } else {
        out.purpose = DurableTakePurpose::normal;
        out.destinationPolicy = DurableTakeRequestSnapshot::DestinationPolicy::liveLeaseThenHistoryOnly;
        out.slateNoteID = std::nullopt;
        out.historyDestinationLabel = std::get<MacDurableRecipe::FocusedApp>(recipe.destination).appName;
    }
    out.postCleanupTransform = recipe.autoApplyTransform;
    // Not part of the recipe, so the caller supplies it; recovery hands in the stored request's
    // own policy.
    out.chunkingPolicy = chunkingPolicy;
    out.recoveryTranscriptPolicy = DurableTakeRequestSnapshot::RecoveryTranscriptPolicy::lastDurablePartialCheckpoint;
    return out;
}

std::optional<MacDurableRecipe> recipe(const DurableTakeRequestSnapshot& request) {
    using Policy = DurableTakeRequestSnapshot::DestinationPolicy;
    MacDurableRecipe out;
    if (request.purpose == DurableTakePurpose::slate) {
        // Purpose, policy and note identifier must agree as request() writes them; a contradictory
        // mix gives no recipe.
        if (request.destinationPolicy != Policy::slateRecordOnly || !request.slateNoteID) return std::nullopt;
        const auto noteID = Uuid::parse(*request.slateNoteID);
        if (!noteID) return std::nullopt;
        out.destination = MacDurableRecipe::Slate{*noteID};
    } else if (request.purpose == DurableTakePurpose::normal) {
        if (request.destinationPolicy != Policy::liveLeaseThenHistoryOnly || request.slateNoteID) return std::nullopt;
        // The request holds neither the bundle nor the process identifier, so both stay empty.
        // request() does not read them, so their loss does not change a rebuilt request.
        out.destination = MacDurableRecipe::FocusedApp{request.historyDestinationLabel, std::nullopt, std::nullopt};
    } else {
        return std::nullopt;
    }
    out.dictionarySHA256 = request.dictionarySHA256;
    out.mode = request.mode;
    out.engine = request.engine;
    out.languages = request.languages;
    out.romanize = request.romanize;
    out.context = request.destinationContext;
    out.autoApplyTransform = request.postCleanupTransform;
    // A request without this setting reads as enhanced. Rebuilding a request from such a recipe
    // gives an explicit true where the stored one had nothing.
    out.enhanceEnabled = request.enhanceEnabled.value_or(true);
    return out;
}

} // namespace MacDurableRecipeRequest

// The destination is a one-key object whose key names the alternative. Json finds this overload by
// argument-dependent lookup, because the variant's alternatives live in this namespace.
void to_json(Json& j, const Destination& destination) {
    if (const auto* slate = std::get_if<MacDurableRecipe::Slate>(&destination)) {
        j = Json{{"slate", Json{{"noteID", slate->noteID.uppercaseString()}}}};
        return;
    }
    const auto& app = std::get<MacDurableRecipe::FocusedApp>(destination);
    // Starts as an object, not null: a focused app with no known field is written as an empty
    // object, which the decoder accepts, whereas it would refuse null.
    Json payload = Json::object();
    if (app.appName) payload["appName"] = *app.appName;
    if (app.bundleID) payload["bundleID"] = *app.bundleID;
    if (app.processID) payload["processID"] = *app.processID;
    j = Json{{"focusedApp", std::move(payload)}};
}

void from_json(const Json& j, Destination& destination) {
    JsonField::requireObject(j, "destination");
    // Refuses an object naming both destinations, and guarantees that the error branch below has a
    // first key to report.
    if (j.size() != 1) throw ScrivetError::decoding("Invalid number of keys found, expected one.");
    if (const auto found = j.find("slate"); found != j.end()) {
        JsonField::requireObject(*found, "slate");
        const auto noteID = Uuid::parse(JsonField::string(*found, "noteID"));
        if (!noteID) throw ScrivetError::decoding("noteID is not a UUID");
        destination = MacDurableRecipe::Slate{*noteID};
    } else if (const auto app = j.find("focusedApp"); app != j.end()) {
        JsonField::requireObject(*app, "focusedApp");
        destination = MacDurableRecipe::FocusedApp{JsonField::optionalString(*app, "appName"),
                                                   JsonField::optionalString(*app, "bundleID"), optionalProcessID(*app)};
    } else {
        throw ScrivetError::decoding("unknown destination " + j.begin().key());
    }
}

void to_json(Json& j, const MacDurableRecipe& recipe) {
    j = Json::object();
    j["dictionarySHA256"] = recipe.dictionarySHA256;
    j["enhanceEnabled"] = recipe.enhanceEnabled;
    j["mode"] = recipe.mode;
    j["engine"] = recipe.engine;
    j["languages"] = recipe.languages;
    j["romanize"] = recipe.romanize;
    if (recipe.context) j["context"] = *recipe.context;
    j["destination"] = recipe.destination;
    if (recipe.autoApplyTransform) j["autoApplyTransform"] = *recipe.autoApplyTransform;
}

void from_json(const Json& j, MacDurableRecipe& recipe) {
    JsonField::requireObject(j, "recipe");
    // Filled in a local and moved out at the end, so a decoding error leaves the caller's recipe
    // as it was.
    MacDurableRecipe out;
    out.dictionarySHA256 = JsonField::string(j, "dictionarySHA256");
    out.enhanceEnabled = JsonField::boolean(j, "enhanceEnabled");
    out.mode = nested<FormattingMode>(j, "mode");
    out.engine = nested<TranscriptionEngine>(j, "engine");
    out.languages = stringArray(j, "languages");
    out.romanize = JsonField::boolean(j, "romanize");
    out.context = optionalNested<DestinationContext>(j, "context");
    out.destination = nested<Destination>(j, "destination");
    out.autoApplyTransform = optionalNested<DurableTakeRequestSnapshot::PostCleanupTransform>(j, "autoApplyTransform");
    recipe = std::move(out);
}

void to_json(Json& j, const MacDurableResult& result) {
    j = Json::object();
    j["raw"] = result.raw;
    j["cleaned"] = result.cleaned;
    j["usedLLM"] = result.usedLLM;
    if (result.language) j["language"] = *result.language;
    j["promptTerms"] = result.promptTerms;
    j["hintTerms"] = result.hintTerms;
}

void from_json(const Json& j, MacDurableResult& result) {
    JsonField::requireObject(j, "result");
    MacDurableResult out;
    out.raw = JsonField::string(j, "raw");
    out.cleaned = JsonField::string(j, "cleaned");
    out.usedLLM = JsonField::boolean(j, "usedLLM");
    out.language = JsonField::optionalString(j, "language");
    // Both term lists must be present even when empty; only the language may be missing.
    out.promptTerms = stringArray(j, "promptTerms");
    out.hintTerms = stringArray(j, "hintTerms");
    result = std::move(out);
}

namespace MacDurableDisk {

std::string Encoder::encode(const MacDurableResult& result) const { return encode(Json(result)); }
std::string Encoder::encode(const MacDurableRecipe& recipe) const { return encode(Json(recipe)); }
// The other two overloads end here, so results and recipes share one text format.
std::string Encoder::encode(const Json& document) const { return dumpJson(document, false); }

Encoder encoder() { return Encoder{}; }

MacDurableResult decodeResult(std::string_view bytes) {
    return parseRecord(bytes, "durable result").get<MacDurableResult>();
}

MacDurableRecipe decodeRecipe(std::string_view bytes) {
    return parseRecord(bytes, "durable recipe").get<MacDurableRecipe>();
}

void forceDirectory(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    // The error code is EIO whatever errno held, so callers cannot tell a missing folder from a
    // denied one.
    if (fd < 0) throw std::system_error(EIO, std::generic_category(), "open " + folder.string());
    // The result is kept until after the close, so a failed sync does not leak the descriptor.
    const int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0) throw std::system_error(EIO, std::generic_category(), "fsync " + folder.string());
}

} // namespace MacDurableDisk

} // namespace scrivet
