#pragma once
// The user's settings as the store keeps them in "settings.json" and syncs them. Decoding is
// tolerant: missing keys take their defaults, the legacy single-language key is read, a damaged
// shortcut falls back to the default shortcuts; only a non-object, a wrongly typed switch, text or
// language list, or an unknown formatting mode fails.

#include "ScrivetCore/Model/Models.hpp"
#include "ScrivetCore/Store/KeyChord.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace scrivet {

struct Settings {
    bool launchAtLogin = false;
    bool holdToTalkFn = true;
    bool playSounds = true;
    bool showCommandBar = true;
    bool contextAwareFormatting = true;
    bool enhanceEnabled = true;
    bool livePreview = true;
    bool autoSend = false;
    FormattingMode formattingMode = FormattingMode::polished;
    bool learnFromEdits = true;
    bool aiTermProposer = true;
    std::string autoApplyTransform;
    TranscriptionEngine transcriptionEngine = TranscriptionEngine::groq;
    std::vector<std::string> dictationLanguageIds = defaultDictationLanguageIds();
    std::string micDeviceUID;
    bool onboardingCompleted = false;
    KeyChord toggleChord = ShortcutValidator::defaultToggle;
    KeyChord cycleChord = ShortcutValidator::defaultCycle;
    KeyChord slateChord = ShortcutValidator::defaultSlate;
    HoldToTalkKey holdToTalkKey = HoldToTalkKey::globe;

    // The list holding the default language's id alone.
    static std::vector<std::string> defaultDictationLanguageIds();

    bool operator==(const Settings&) const = default;
};

// All twenty keys, every time ("transcriptionEngine" included).
void to_json(Json& j, const Settings& settings);
// The tolerant decoder; throws ScrivetError decoding naming the field.
void from_json(const Json& j, Settings& settings);

} // namespace scrivet
