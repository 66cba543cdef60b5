/*
 * Holds the demo's fixed content and the rules for choosing it from the environment. A state name
 * read by request is later passed to demoState, demoNotice and animatesLevel, which each judge the
 * name on their own, so a new name may need an entry in all three. The tables are function-local
 * statics, built on first use and handed out by const reference.
 */
#include "ScrivetMac/Demo/DemoScript.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace scrivet::DemoScript {

namespace {

const std::string listeningPartial = "let's ship the new dictation feature to Kubernetes";
const std::string finishedText = "Let's ship the new dictation feature to Kubernetes today.";

// The name is only a view, so it must point at text that lasts as long as the table, as the string
// literals below do.
struct NamedState {
    std::string_view name;
    TakeState state;
};

// "idle_prompt" and "ceiling_warning" have the same states as "listening_empty" and "listening";
// what sets them apart is the notice that demoNotice adds.
const std::vector<NamedState>& namedStates() {
    static const std::vector<NamedState> states{
        {"listening_empty", TakeState::listening("")},
        {"listening", TakeState::listening(listeningPartial)},
        {"transcribing", TakeState::transcribing()},
        {"cleaning", TakeState::cleaning("Let's ship the new dictation feature to")},
        {"inserted", TakeState::inserted(finishedText)},
        {"copied", TakeState::copiedToClipboard(finishedText)},
        {"error", TakeState::error("Session expired — please sign in again")},
        {"mode", TakeState::modeChanged(FormattingMode::structured)},
        {"idle_prompt", TakeState::listening("")},
        {"ceiling_warning", TakeState::listening(listeningPartial)},
    };
    return states;
}

// The pointer leads into the static table and stays valid, as the table is never changed; it is
// null when no name matches.
const NamedState* find(std::string_view name) {
    const auto& states = namedStates();
    const auto it = std::find_if(states.begin(), states.end(), [&](const NamedState& s) { return s.name == name; });
    return it == states.end() ? nullptr : &*it;
}

const Log& demoLog() {
    static const Log log("com.scrivet.mac", "demo");
    return log;
}

// A value from the environment as a log line may show it: at most 64 bytes, printable ASCII only.
std::string shown(std::string_view value) {
    std::string out;
    for (const char c : value.substr(0, 64)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (value.size() > 64) out += "...";
    return out;
}

} // namespace

TakeState demoState(std::string_view name) {
    const auto* named = find(name);
    return named ? named->state : TakeState::listening(listeningPartial);
}

bool isKnownState(std::string_view name) { return find(name) != nullptr; }

std::optional<ListenNotice> demoNotice(std::string_view name) {
    if (name == "idle_prompt") return ListenNotice::stillThere(1);
    if (name == "ceiling_warning") return ListenNotice::twoMinutesLeft();
    return std::nullopt;
}

// The prefix also matches names outside the table, such as "listening_x". "idle_prompt" shows a
// listening state too, but its level stays still.
bool animatesLevel(std::string_view name) { return name.starts_with("listening") || name == "ceiling_warning"; }

const std::array<TakeState, 4>& scriptedTake() {
    static const std::array<TakeState, 4> steps{
        TakeState::listening("let's ship the new"),
        TakeState::listening("let's ship the new dictation feature to"),
        TakeState::cleaning("Let's ship the new dictation feature to Kubernetes"),
        TakeState::inserted(finishedText),
    };
    return steps;
}

float level(double t, double u) {
    // Both limits are needed: with the two sines at their peaks and a jitter of 0.08 the sum is
    // 1.03, and at their lowest with -0.08 it is -0.13.
    const double value = 0.45 + 0.35 * std::sin(3.1 * t) + 0.15 * std::sin(7.7 * t) + u;
    return static_cast<float>(value >= 1.0 ? 1.0 : std::max(value, 0.05));
}

const std::vector<ManualTerm>& manualTerms() {
    static const std::vector<ManualTerm> terms{
        {"Kubernetes", {"hubernitz"}},
        {"Orvex", {"orvecks"}},
        {"Tessaline", {}},
    };
    return terms;
}

const std::vector<LearnedTerm>& learnedTerms() {
    static const std::vector<LearnedTerm> terms{
        {"Project Halcyon", {"project halsion"}, 0.82},
        {"Vantaro", {}, 0.74},
    };
    return terms;
}

// The cleaned texts spell Kubernetes, Vantaro and Orvex as the seeded terms do, so a change to one
// of those spellings belongs in both places.
const std::vector<HistoryText>& historyTexts() {
    static const std::vector<HistoryText> texts{
        {"lets ship the new dictation feature to kubernetes today",
         "Let's ship the new dictation feature to Kubernetes today."},
        {"send the report to vantaro and orvex", "Send the report to Vantaro and Orvex."},
    };
    return texts;
}

Request request(const ProcessEnvironment& environment) {
    Request result;
    if (const auto settings = environment.find(std::string(settingsVariable)); settings != environment.end()) {
        // The comparison is exact: "true" or "01" leaves the flag false and is logged.
        result.openSettingsFirst = settings->second == "1";
        if (!result.openSettingsFirst)
            demoLog().notice(std::string(settingsVariable) + " is not \"1\"; the dashboard opens as usual " +
                             Log::kv("value", shown(settings->second)));
    }
    if (const auto state = environment.find(std::string(stateVariable)); state != environment.end()) {
        if (state->second.empty()) {
            demoLog().notice(std::string(stateVariable) + " is empty; the scripted take plays");
        } else {
            if (!isKnownState(state->second))
                demoLog().notice(std::string(stateVariable) + " names no demo state; showing \"listening\" " +
                                 Log::kv("value", shown(state->second)));
            // An unknown name is kept as it was given, and demoState later falls back to
            // listening. Only an unset or empty variable leaves stateName without a value, which
            // is what makes the scripted take play.
            result.stateName = state->second;
        }
    }
    return result;
}

} // namespace scrivet::DemoScript
