#pragma once
// What the demo shows: the named take states of SCRIVET_DEMO_STATE, the four steps of the scripted
// take, the dictionary terms and history rows it seeds, the fake input level's curve, and the reading
// of the two variables that steer it. Pure values and functions.

#include "ScrivetMac/Controller/TakeModel.hpp"
#include "ScrivetMac/Launch/IsolatedStore.hpp"

#include "ScrivetCore/Model/EntryID.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

namespace DemoScript {

inline constexpr std::string_view settingsVariable = "SCRIVET_DEMO_SETTINGS";
inline constexpr std::string_view stateVariable = "SCRIVET_DEMO_STATE";

// The state a name stands for; names compare exactly, and an unknown one is "listening".
TakeState demoState(std::string_view name);
// Whether `name` is one of the named states.
bool isKnownState(std::string_view name);
// The notice that goes with a named state: "idle_prompt" still-there at level 1, "ceiling_warning"
// two minutes left.
std::optional<ListenNotice> demoNotice(std::string_view name);
// Whether the named state animates the input level: names beginning with "listening", and
// "ceiling_warning".
bool animatesLevel(std::string_view name);

// The scripted take: each step's state is held for `stepDuration`.
inline constexpr Duration stepDuration = std::chrono::milliseconds(1400);
const std::array<TakeState, 4>& scriptedTake();

// The fake input level: a tick every `levelInterval`; at phase `t` (seconds) with jitter `u` in
// [-0.08, 0.08] the level is 0.45 + 0.35 sin(3.1 t) + 0.15 sin(7.7 t) + u, held between 0.05 and 1.
inline constexpr Duration levelInterval = std::chrono::milliseconds(50);
inline constexpr double levelStepSeconds = 0.05;
inline constexpr double levelJitter = 0.08;
float level(double t, double u);

// The seeded dictionary: three manual terms (added as the user would), then two learned ones.
struct ManualTerm {
    std::string canonical;
    std::vector<std::string> variants;
};
struct LearnedTerm {
    std::string canonical;
    std::vector<std::string> variants;
    double score = 0;
};
const std::vector<ManualTerm>& manualTerms();
const std::vector<LearnedTerm>& learnedTerms();

// The seeded history, oldest first: each is put at the front in turn, so the last ends on top.
struct HistoryText {
    std::string raw;
    std::string cleaned;
};
const std::vector<HistoryText>& historyTexts();

// What the environment asks of the demo. A set value that means nothing is logged and read as its
// default: SCRIVET_DEMO_SETTINGS other than "1" does not open the settings first; an unknown
// SCRIVET_DEMO_STATE shows "listening"; an empty one counts as unset.
struct Request {
    bool openSettingsFirst = false;
    std::optional<std::string> stateName; // none: play the scripted take
    bool operator==(const Request&) const = default;
};
Request request(const ProcessEnvironment& environment);

} // namespace DemoScript

} // namespace scrivet
