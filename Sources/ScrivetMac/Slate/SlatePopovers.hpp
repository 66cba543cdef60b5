#pragma once
// The two popovers of the Slate's note footer, without Qt: the versions list with its Restore, and the
// refinement's preset chips, free instruction and status line.
//
// Thread safety: main thread only.

#include "ScrivetMac/Slate/SlateViewModel.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// One version as the list shows it.
struct SlateVersionRow {
    Uuid id;
    std::string label;
    std::string time;
    bool restorable = false; // its text differs from the note's
    std::string text;
    std::optional<std::string> heard; // "Heard: " and the raw transcript
    bool operator==(const SlateVersionRow&) const = default;
};

struct VersionsPopover {
    static std::string_view displayName(SlateStore::VersionLabel label);
    // Newest first, times counted from `now`.
    static std::vector<SlateVersionRow> rows(const SlateStore::Note& note, Date now);
    // Brings the version back; nothing when the note or the version is gone.
    static void restore(SlateNotesStore& slate, const Uuid& noteID, const Uuid& versionID);
};

// The refine popover's own state: the free instruction. The run's state is the page's.
class RefinePopover {
public:
    struct Preset {
        std::string_view instruction;
        std::string chipTitle;
    };
    static const std::array<Preset, 3>& presets();
    // The instruction as its chip shows it.
    static std::string chipTitle(std::string_view instruction);
    // The line under the field: the run's state, or none.
    static std::optional<std::string> statusLine(const SlateViewState& state);

    // `onRun` starts a run with an instruction; `state` is the page's and outlives the popover.
    RefinePopover(const SlateViewState& state, std::function<void(const std::string& instruction)> onRun);

    const std::string& custom() const { return custom_; }
    void setCustom(std::string custom) { custom_ = std::move(custom); }
    bool presetsEnabled() const { return !state_.refining; }
    bool applyEnabled() const;
    void runPreset(std::size_t index);
    // Sends the instruction trimmed of spaces and tabs; nothing while blank or while a run is on.
    void submitCustom();

private:
    const SlateViewState& state_;
    std::function<void(const std::string&)> onRun_;
    std::string custom_;
};

} // namespace scrivet
