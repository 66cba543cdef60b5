#pragma once
// The live styling of a note's markdown in the editor: each line's look from its kind (SlateLineStyle,
// pure and without Qt), and its application to the lines of a text document (SlateMarkdownStyler).
// Headings grow, list and checkbox markers are dimmed, list lines hang their wrapped lines under the
// text, ticked items are struck through, dividers are faint. The text itself is never changed: the
// fonts and colours are the layouts' own formats, drawn over the plain text and kept out of the
// undo stack, and the hanging indent is a block format that the caller keeps out of it too.
//
// Thread safety: main thread only (the styler touches a document's layouts).

#include "ScrivetCore/Slate/SlateFormatting.hpp"
#include "ScrivetMac/DesignSystem/DS.hpp"

#include <optional>
#include <string_view>

class QFont;
class QTextBlock;
class QTextDocument;

namespace scrivet {

struct SlateLineStyle {
    enum class Font { body, heading1, heading2, heading3, divider };
    Font font = Font::body;
    // List and checkbox lines: wrapped lines start under the text, 20 points in.
    bool hangingIndent = false;
    // The list marker after the indentation, relative to the line's start, in the tertiary colour.
    std::optional<Utf16Range> dimmedMarker;
    // A ticked checkbox: the whole line struck through in the secondary colour.
    bool struck = false;
    bool operator==(const SlateLineStyle&) const = default;

    static SlateLineStyle of(std::string_view line);
};

struct SlateMarkdownStyler {
    static constexpr double bodySize = 14;
    static constexpr double hangingIndent = 20;
    // The label colours of the text: body text, struck items, markers and dividers.
    static constexpr InkTone label = DS::ink;
    static constexpr InkTone secondaryLabel = DS::ink45;
    static constexpr InkTone tertiaryLabel = DS::ink28;

    // The system font at 14 points, regular: the text's base font.
    static QFont bodyFont();
    static QFont font(SlateLineStyle::Font font);

    // The fonts and colours of the blocks from `first` to `last` (block numbers, clamped to the
    // document) in the scheme's colours: the layouts' own formats, outside the text and its history.
    // Only lines whose formats differ are laid out again.
    static void styleLines(QTextDocument& document, int first, int last, ColorScheme scheme);
    // The hanging indent of the same blocks: a block format, so a change is an edit of the document
    // that the caller groups with the edit that caused it. True when a block changed.
    static bool indentLines(QTextDocument& document, int first, int last);
    // Both, over every line.
    static void apply(QTextDocument& document, ColorScheme scheme);
};

} // namespace scrivet
