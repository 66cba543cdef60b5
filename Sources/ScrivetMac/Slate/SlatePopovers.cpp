/*
 * Holds the decisions behind the two popovers: which rows and titles they show, and when a
 * refinement may start. Version rows are computed afresh from a note and a time, with nothing kept
 * between calls. The refine side stores just the typed instruction and reads the page's state by
 * reference at each call, so its answers follow a run as it begins and ends. Starting a run means
 * calling onRun_, which may be empty.
 */
#include "ScrivetMac/Slate/SlatePopovers.hpp"

#include "ScrivetCore/Slate/SlateText.hpp"
#include "ScrivetCore/Slate/SlateTimestamp.hpp"

namespace scrivet {

std::string_view VersionsPopover::displayName(SlateStore::VersionLabel label) {
    using Label = SlateStore::VersionLabel;
    switch (label) {
        case Label::created: return "Created";
        case Label::dictated: return "Dictated";
        case Label::edited: return "Typed edits";
        case Label::refined: return "Refined";
        case Label::restored: return "Restored";
        case Label::synced: return "Synced";
    }
    // Reached when the value matches none of the cases above.
    return "Typed edits";
}

std::vector<SlateVersionRow> VersionsPopover::rows(const SlateStore::Note& note, Date now) {
    std::vector<SlateVersionRow> rows;
    // Walking backwards puts the last stored version first, so newest-first holds as long as
    // versions are appended in time order.
    for (auto version = note.versions.rbegin(); version != note.versions.rend(); ++version) {
        rows.push_back({version->id, std::string(displayName(version->label)), SlateTimestamp::label(version->at, now),
                        version->text != note.text, version->text,
                        version->raw ? std::optional<std::string>("Heard: " + *version->raw) : std::nullopt});
    }
    return rows;
}

void VersionsPopover::restore(SlateNotesStore& slate, const Uuid& noteID, const Uuid& versionID) {
    slate.restore(noteID, versionID);
}

const std::array<RefinePopover::Preset, 3>& RefinePopover::presets() {
    // Built on the first call and shared afterwards. The instructions are views of string
    // literals, so they stay valid.
    static const std::array<Preset, 3> presets = {
        Preset{"Tidy this up", chipTitle("Tidy this up")},
        Preset{"Turn this into a bullet list", chipTitle("Turn this into a bullet list")},
        Preset{"Make this shorter", chipTitle("Make this shorter")},
    };
    return presets;
}

std::string RefinePopover::chipTitle(std::string_view instruction) {
    static constexpr std::string_view list = "Turn this into a bullet list";
    std::string title;
    for (std::size_t at = 0; at < instruction.size();) {
        // Replaces the list phrase wherever it occurs and copies other characters one by one. The
        // 28-character bullet list preset matches at 0, yields "Make a list" and ends the loop at
        // 28; "Tidy this up" never matches and comes out unchanged.
        if (instruction.substr(at, list.size()) == list) {
            title += "Make a list";
            at += list.size();
        } else {
            title += instruction[at++];
        }
    }
    return title;
}

std::optional<std::string> RefinePopover::statusLine(const SlateViewState& state) {
    // A run in progress hides any earlier outcome, and a conflict is shown ahead of a failure.
    if (state.refining) return "Refining…";
    if (state.refineConflict) return "Note changed while refining — nothing applied, try again";
    if (state.refineFailed) return "Couldn't refine — try again";
    return std::nullopt;
}

RefinePopover::RefinePopover(const SlateViewState& state, std::function<void(const std::string&)> onRun)
    : state_(state), onRun_(std::move(onRun)) {}

bool RefinePopover::applyEnabled() const {
    return !state_.refining && !SlateText::trimmedBlanks(custom_).empty();
}

void RefinePopover::runPreset(std::size_t index) {
    // The run state is checked here too, so a call that doesn't come from an enabled chip cannot
    // start a second run.
    if (index >= presets().size() || state_.refining || !onRun_) return;
    onRun_(std::string(presets()[index].instruction));
}

void RefinePopover::submitCustom() {
    if (!applyEnabled() || !onRun_) return;
    onRun_(std::string(SlateText::trimmedBlanks(custom_)));
}

} // namespace scrivet
