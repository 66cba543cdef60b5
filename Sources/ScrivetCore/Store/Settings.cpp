/*
 * Converts the settings record to and from JSON. Encoding writes every field; decoding fills a
 * fresh record that starts from the defaults and hands it over only at the end, so a throw leaves
 * the caller's record as it was. Switches, texts and the language list are strict about their
 * type, while the shortcut fields keep their default and log a notice. The three chords are then
 * judged together, since each can be valid alone and still equal another.
 */
#include "ScrivetCore/Store/Settings.hpp"

#include "ScrivetCore/Model/DictationLanguages.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

void readBool(const Json& j, std::string_view key, bool& field) {
    if (const auto value = JsonField::optionalBoolean(j, key)) field = *value;
}

void readString(const Json& j, std::string_view key, std::string& field) {
    if (const auto value = JsonField::optionalString(j, key)) field = *value;
}

// Must be called from inside a catch block: the error text comes from the exception being handled
// at that moment.
void logRepaired(std::string_view key) {
    static const Log log("store", "settings");
    log.notice("settings field kept its default " + Log::kv("key", key) + " " +
               Log::kv("error", Log::describe(std::current_exception())));
}

// A repairable field: a missing key, a null or a value that does not decode keeps the default.
template <class T>
void readRepairing(const Json& j, std::string_view key, T& field) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    // The field is assigned only after the conversion has returned, so a throw leaves the default
    // in place. Two types are caught because the project's decoders throw ScrivetError and the
    // JSON library throws its own; other exceptions pass through.
    try {
        field = it->template get<T>();
    } catch (const ScrivetError&) {
        logRepaired(key);
    } catch (const nlohmann::json::exception&) {
        logRepaired(key);
    }
}

std::vector<std::string> readLanguageIds(const Json& j) {
    const auto it = j.find("dictationLanguageIds");
    if (it != j.end() && !it->is_null()) {
        if (!it->is_array()) throw ScrivetError::decoding("\"dictationLanguageIds\" is not a list of strings");
        std::vector<std::string> ids;
        for (const auto& id : *it) {
            if (!id.is_string()) throw ScrivetError::decoding("\"dictationLanguageIds\" is not a list of strings");
            ids.push_back(id.get<std::string>());
        }
        // An empty list falls through like a missing one: [] beside a "dictationLanguageId" of
        // "de" gives {"de"}, and without that key the default language.
        if (!ids.empty()) return ids;
    }
    // Older files kept one language under "dictationLanguageId"; anything but a string there counts as absent.
    const auto legacy = j.find("dictationLanguageId");
    if (legacy != j.end() && legacy->is_string()) return {legacy->get<std::string>()};
    return Settings::defaultDictationLanguageIds();
}

} // namespace

std::vector<std::string> Settings::defaultDictationLanguageIds() { return {DictationLanguages::defaultLanguage().id()}; }

void to_json(Json& j, const Settings& s) {
    j = Json::object();
    j["launchAtLogin"] = s.launchAtLogin;
    j["holdToTalkFn"] = s.holdToTalkFn;
    j["playSounds"] = s.playSounds;
    j["showCommandBar"] = s.showCommandBar;
    j["contextAwareFormatting"] = s.contextAwareFormatting;
    j["enhanceEnabled"] = s.enhanceEnabled;
    j["livePreview"] = s.livePreview;
    j["autoSend"] = s.autoSend;
    j["formattingMode"] = s.formattingMode;
    j["learnFromEdits"] = s.learnFromEdits;
    j["aiTermProposer"] = s.aiTermProposer;
    j["autoApplyTransform"] = s.autoApplyTransform;
    j["transcriptionEngine"] = s.transcriptionEngine;
    j["dictationLanguageIds"] = s.dictationLanguageIds;
    j["micDeviceUID"] = s.micDeviceUID;
    j["onboardingCompleted"] = s.onboardingCompleted;
    j["toggleChord"] = s.toggleChord;
    j["cycleChord"] = s.cycleChord;
    j["slateChord"] = s.slateChord;
    j["holdToTalkKey"] = s.holdToTalkKey;
}

void from_json(const Json& j, Settings& out) {
    JsonField::requireObject(j, "settings");
    Settings s;
    readBool(j, "launchAtLogin", s.launchAtLogin);
    readBool(j, "holdToTalkFn", s.holdToTalkFn);
    readBool(j, "playSounds", s.playSounds);
    readBool(j, "showCommandBar", s.showCommandBar);
    readBool(j, "contextAwareFormatting", s.contextAwareFormatting);
    readBool(j, "enhanceEnabled", s.enhanceEnabled);
    readBool(j, "livePreview", s.livePreview);
    readBool(j, "autoSend", s.autoSend);
    // Missing or null keeps the default mode; unlike the shortcuts below, an unknown mode is not
    // repaired here.
    if (const auto it = j.find("formattingMode"); it != j.end() && !it->is_null())
        decodeRaw(*it, s.formattingMode, "formattingMode");
    readBool(j, "learnFromEdits", s.learnFromEdits);
    readBool(j, "aiTermProposer", s.aiTermProposer);
    readString(j, "autoApplyTransform", s.autoApplyTransform);
    // The engine is not read: every record holds groq.
    s.transcriptionEngine = TranscriptionEngine::groq;
    s.dictationLanguageIds = readLanguageIds(j);
    readString(j, "micDeviceUID", s.micDeviceUID);
    readBool(j, "onboardingCompleted", s.onboardingCompleted);
    readRepairing(j, "toggleChord", s.toggleChord);
    readRepairing(j, "cycleChord", s.cycleChord);
    readRepairing(j, "slateChord", s.slateChord);
    // Runs after all three reads, because a field left at its default can clash with a stored one:
    // a stored toggle of ⌃⌥S (key 1, modifiers 6144) with no stored slate chord equals the slate
    // default, so all three return to their defaults.
    const auto chords = ShortcutValidator::sanitizedChords(s.toggleChord, s.cycleChord, s.slateChord);
    s.toggleChord = chords.toggle;
    s.cycleChord = chords.cycle;
    s.slateChord = chords.slate;
    readRepairing(j, "holdToTalkKey", s.holdToTalkKey);
    out = std::move(s);
}

} // namespace scrivet
