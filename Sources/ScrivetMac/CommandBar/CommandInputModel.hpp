#pragma once
// The instruction card's state without Qt: the typed or dictated instruction (at most 500 user-
// perceived characters, an edit hides the needs-selection hint), whether a take is dictating it,
// whether Generate found no selection, the title and placeholder of this opening, and what the card
// derives from them (Generate's state, the status slot, the dictate toggle's look, the placeholder,
// where the keyboard focus goes). The view edits the model and calls one of three callbacks.
//
// Thread safety: main thread only.

#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace scrivet {

namespace CommandInputText {
inline constexpr std::string_view title = "Custom";
inline constexpr std::string_view placeholder = "Tell Velmora what to change… e.g. make this more formal";
inline constexpr std::string_view followUpTitle = "Follow up";
inline constexpr std::string_view followUpPlaceholder = "Tell Velmora how to revise it… e.g. make it shorter";
inline constexpr std::string_view titleSymbol = "slider.horizontal.3";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view generate = "Generate";
inline constexpr std::string_view generateSymbol = "sparkles";
inline constexpr std::string_view listening = "Listening…";
inline constexpr std::string_view needsSelection = "Select text in your app, then Generate";
inline constexpr std::string_view needsSelectionSymbol = "cursorarrow.rays";
inline constexpr std::string_view closeSymbol = "xmark";
} // namespace CommandInputText

// What the card's controls call.
struct CommandInputActions {
    std::function<void()> onApply;     // Generate, or Return when the instruction can be applied
    std::function<void()> onCancel;    // Cancel and the close button
    std::function<void()> onToggleMic; // the dictate toggle
};

// What the row under the field shows at its leading end.
enum class CommandInputStatus { none, listening, needsSelection };

// The dictate toggle's look.
struct MicToggleLook {
    std::string_view symbol;
    bool darkSymbol = false;  // black on a bright disc while dictating, else white
    double discOpacity = 0;   // the white disc's opacity
    std::string_view tooltip;
    bool operator==(const MicToggleLook&) const = default;
};

class CommandInputModel {
public:
    CommandInputModel() = default;
    CommandInputModel(const CommandInputModel&) = delete;
    CommandInputModel& operator=(const CommandInputModel&) = delete;

    const std::string& instruction() const { return instruction_; }
    bool dictating() const { return dictating_; }
    bool needsSelection() const { return needsSelection_; }
    const std::string& title() const { return title_; }
    const std::string& placeholder() const { return placeholder_; }

    // Every edit (typing, pasting, the dictation flow's write) hides the hint and keeps the first 500
    // user-perceived characters; writing the text already held changes nothing.
    void setInstruction(std::string_view text);
    void setDictating(bool value);
    // Becoming true takes the keyboard focus from the field (`onFocus(false)`).
    void setNeedsSelection(bool value);
    void setTitle(std::string title);
    void setPlaceholder(std::string placeholder);

    // Empties the instruction and clears both flags; title and placeholder stay.
    void reset();
    // Each opening: reset, then the title and placeholder of a new instruction or of a follow-up.
    void openForInstruction();
    void openForFollowUp();

    // The trimmed instruction is not empty and no take is dictating it.
    bool canApply() const;
    CommandInputStatus status() const;
    MicToggleLook micLook() const;
    bool showsPlaceholder() const { return instruction_.empty() && !dictating_; }
    // Return in the field: calls `onApply` when the instruction can be applied; true when it did.
    bool submit(const std::function<void()>& onApply) const;
    // The card was shown: the field takes the focus.
    void shown();

    std::function<void()> onChange;
    std::function<void(bool)> onFocus;

private:
    void changed();

    std::string instruction_;
    bool dictating_ = false;
    bool needsSelection_ = false;
    std::string title_{CommandInputText::title};
    std::string placeholder_{CommandInputText::placeholder};
    SequenceChecker sequence_;
};

} // namespace scrivet
