#pragma once
// The preview card's state without Qt: the title and the rewritten text of the current preview, whether
// a Redo or a Follow up is running, and the pointer over the card; with what the card derives from
// them: the text area's height (the measured text height clamped to 22…200, so the card grows with the
// text and then scrolls), its buttons with their hover looks, which of them a busy card still takes,
// and the callbacks a click runs.
//
// Thread safety: main thread only.

#include "ScrivetMac/CommandBar/BarGeometry.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

enum class PreviewAction { replace, copy, redo, followUp, discard, close };

enum class PreviewButtonKind { primary, secondary, icon };

struct PreviewButtonEntry {
    PreviewAction action;
    std::string_view label; // also the tooltip; empty for the close button, which has none
    std::string_view icon;
    PreviewButtonKind kind;
};

// Left to right: the group (Replace, Copy, Redo, Follow up), Discard, then the header's close button.
inline constexpr std::array<PreviewButtonEntry, 6> previewButtons{{
    {PreviewAction::replace, "Replace", "arrow.left.arrow.right", PreviewButtonKind::primary},
    {PreviewAction::copy, "Copy", "doc.on.doc", PreviewButtonKind::secondary},
    {PreviewAction::redo, "Redo", "arrow.clockwise", PreviewButtonKind::secondary},
    {PreviewAction::followUp, "Follow up", "arrow.turn.down.right", PreviewButtonKind::secondary},
    {PreviewAction::discard, "Discard", "trash", PreviewButtonKind::secondary},
    {PreviewAction::close, "", "xmark", PreviewButtonKind::icon},
}};

// A button's look for its hover state: the fill's white opacity, the content's opacity and the scale.
struct PreviewButtonLook {
    double fillOpacity = 0;
    double contentOpacity = 1;
    double scale = 1;
    bool operator==(const PreviewButtonLook&) const = default;
};

struct PolishPreviewActions {
    std::function<void()> onReplace;
    std::function<void()> onCopy;
    std::function<void()> onRedo;
    std::function<void()> onFollowUp;
    std::function<void()> onDiscard; // Discard and the close button
};

class PolishPreviewModel {
public:
    static constexpr double cardWidth = 480;
    static constexpr double margin = 24;
    static constexpr double textWidth = 448;
    static constexpr double minTextHeight = 22;
    static constexpr double maxTextHeight = 200;
    static constexpr double headerSymbolSize = 12;
    static constexpr std::string_view headerSymbol = "wand.and.stars";

    PolishPreviewModel() = default;
    PolishPreviewModel(const PolishPreviewModel&) = delete;
    PolishPreviewModel& operator=(const PolishPreviewModel&) = delete;

    const std::string& title() const { return title_; }
    const std::string& text() const { return text_; }
    bool busy() const { return busy_; }
    std::optional<BarPoint> cursor() const { return cursor_; }

    void setTitle(std::string title);
    void setText(std::string text);
    void setBusy(bool value);
    // The pointer in the card's coordinates; none once it left the card (every hover ends at once).
    void setCursor(std::optional<BarPoint> cursor);

    // The text area's height for the measured height of the wrapped text (0 before a measurement).
    static double textAreaHeight(double measuredTextHeight);
    // A busy card takes only Discard and the close button.
    bool isEnabled(PreviewAction action) const;
    // Runs the action's callback when the card takes the click; true when it ran.
    bool press(PreviewAction action, const PolishPreviewActions& actions) const;

    // Hovered: the pointer is present and inside the frame (minimum edges in, maximum edges out).
    bool hovered(const BarRect& frame) const { return cursor_ && frame.containsHalfOpen(*cursor_); }
    static PreviewButtonLook look(PreviewButtonKind kind, bool hovered);

    std::function<void()> onChange;

private:
    void changed();

    std::string title_;
    std::string text_;
    bool busy_ = false;
    std::optional<BarPoint> cursor_;
    SequenceChecker sequence_;
};

} // namespace scrivet
