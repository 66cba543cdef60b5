/*
 * Turns lines of a note's document into their markdown look and puts that look on the document's
 * blocks. SlateLineStyle::of parses one line on its own, so its look does not depend on its
 * neighbours; formatsFor makes Qt formats of that style, and styleLines and indentLines apply them
 * to a range of blocks. Fonts and colours go on the block layouts, while the indent is a block
 * format and so an edit of the document. Both passes touch only blocks that differ, so a second
 * run over styled lines changes nothing.
 */
#include "ScrivetMac/Slate/SlateMarkdownStyler.hpp"

#include "ScrivetCore/Slate/SlateMarkdown.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"

#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

namespace scrivet {

SlateLineStyle SlateLineStyle::of(std::string_view line) {
    SlateLineStyle style;
    const auto blocks = SlateMarkdown::parse(line);
    if (blocks.size() != 1) return style; // a line holds no line feed: one block
    std::visit(
        [&](const auto& block) {
            using B = std::decay_t<decltype(block)>;
            if constexpr (std::is_same_v<B, SlateMarkdown::Block::Heading>) {
                // A level other than 1 or 2 takes the heading3 font, so no heading is left in the
                // body font.
                style.font = block.level == 1 ? Font::heading1 : block.level == 2 ? Font::heading2 : Font::heading3;
            } else if constexpr (std::is_same_v<B, SlateMarkdown::Block::Bullet> ||
                                 std::is_same_v<B, SlateMarkdown::Block::Ordered>) {
                style.hangingIndent = true;
                style.dimmedMarker = SlateLines::leadingMarkerRange(line);
            } else if constexpr (std::is_same_v<B, SlateMarkdown::Block::Checkbox>) {
                style.hangingIndent = true;
                style.dimmedMarker = SlateLines::leadingMarkerRange(line);
                style.struck = block.checked;
            } else if constexpr (std::is_same_v<B, SlateMarkdown::Block::Divider>) {
                style.font = Font::divider;
            }
        },
        blocks.front().value);
    return style;
}

QFont SlateMarkdownStyler::bodyFont() {
    // Made on the first call and kept, so the application object must exist by then.
    static const QFont body = [] {
        QFont font = QGuiApplication::font();
        font.setPixelSize(int(bodySize));
        font.setWeight(QFont::Normal);
        return font;
    }();
    return body;
}

QFont SlateMarkdownStyler::font(SlateLineStyle::Font kind) {
    QFont font = bodyFont();
    switch (kind) {
    case SlateLineStyle::Font::body: break;
    case SlateLineStyle::Font::heading1: font.setPixelSize(22), font.setWeight(QFont::Bold); break;
    case SlateLineStyle::Font::heading2: font.setPixelSize(18), font.setWeight(QFont::Bold); break;
    case SlateLineStyle::Font::heading3: font.setPixelSize(15), font.setWeight(QFont::Bold); break;
    case SlateLineStyle::Font::divider: font.setWeight(QFont::DemiBold); break;
    }
    return font;
}

namespace {

// The ranges may overlap, and a later one wins for a property that both set. A ticked line of 10
// units with a marker of 6 gives {0, 6} in the tertiary colour, then {0, 10} struck in the
// secondary.
QList<QTextLayout::FormatRange> formatsFor(const SlateLineStyle& style, int length, ColorScheme scheme) {
    QList<QTextLayout::FormatRange> ranges;
    if (length <= 0) return ranges;
    QTextCharFormat whole;
    bool wholeSet = false;
    if (style.font != SlateLineStyle::Font::body) {
        whole.setFont(SlateMarkdownStyler::font(style.font));
        wholeSet = true;
    }
    if (style.font == SlateLineStyle::Font::divider) whole.setForeground(qColor(SlateMarkdownStyler::tertiaryLabel, scheme));
    if (wholeSet) ranges.append({0, length, whole});
    if (style.dimmedMarker && style.dimmedMarker->end() <= length) {
        QTextCharFormat marker;
        marker.setForeground(qColor(SlateMarkdownStyler::tertiaryLabel, scheme));
        ranges.append({int(style.dimmedMarker->location), int(style.dimmedMarker->length), marker});
    }
    if (style.struck) {
        // Over the dimmed marker too: the whole line ends in the secondary colour.
        QTextCharFormat struck;
        struck.setFontStrikeOut(true);
        struck.setForeground(qColor(SlateMarkdownStyler::secondaryLabel, scheme));
        ranges.append({0, length, struck});
    }
    return ranges;
}

// Comparing position by position is enough, because formatsFor appends its ranges in a fixed
// order.
bool sameFormats(const QList<QTextLayout::FormatRange>& a, const QList<QTextLayout::FormatRange>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].length != b[i].length || a[i].format != b[i].format) return false;
    return true;
}

} // namespace

namespace {

// The blocks from `first` to `last`, clamped to the document, with each one's look.
template <class F> void forEachLine(QTextDocument& document, int first, int last, F&& f) {
    // In a document of 5 blocks, -1 to 9 becomes 0 to 4. A first block past the end is invalid, so
    // nothing is visited.
    first = std::max(first, 0);
    last = std::min(last, document.blockCount() - 1);
    for (QTextBlock block = document.findBlockByNumber(first); block.isValid() && block.blockNumber() <= last;
         block = block.next())
        f(block, SlateLineStyle::of(block.text().toStdString()));
}

} // namespace

void SlateMarkdownStyler::styleLines(QTextDocument& document, int first, int last, ColorScheme scheme) {
    forEachLine(document, first, last, [&](const QTextBlock& block, const SlateLineStyle& style) {
        // A block's length counts its separator: "abc" has length 4, and its formats cover 3.
        const auto ranges = formatsFor(style, int(block.length() - 1), scheme);
        if (QTextLayout* layout = block.layout(); layout && !sameFormats(layout->formats(), ranges)) {
            layout->setFormats(ranges);
            // Setting formats on a layout does not tell the document, so the block is marked to be
            // laid out again.
            document.markContentsDirty(block.position(), block.length());
        }
    });
}

bool SlateMarkdownStyler::indentLines(QTextDocument& document, int first, int last) {
    std::vector<std::pair<QTextBlock, qreal>> changes;
    forEachLine(document, first, last, [&](const QTextBlock& block, const SlateLineStyle& style) {
        // A left margin of 20 with a text indent of -20 starts the first line at 0 and the wrapped
        // lines at 20. Other lines compare with 0, and since -0.0 equals 0.0 a plain line does not
        // count as changed.
        const qreal indent = style.hangingIndent ? hangingIndent : 0;
        if (block.blockFormat().leftMargin() != indent || block.blockFormat().textIndent() != -indent)
            changes.emplace_back(block, indent);
    });
    // The edits wait until the walk is over, so the document does not change while forEachLine
    // steps through it.
    for (const auto& [block, indent] : changes) {
        // Starts from the block's present format, because setBlockFormat replaces the whole
        // format.
        QTextBlockFormat format = block.blockFormat();
        format.setLeftMargin(indent);
        format.setTextIndent(-indent);
        QTextCursor(block).setBlockFormat(format);
    }
    return !changes.empty();
}

void SlateMarkdownStyler::apply(QTextDocument& document, ColorScheme scheme) {
    indentLines(document, 0, document.blockCount() - 1);
    styleLines(document, 0, document.blockCount() - 1, scheme);
}

} // namespace scrivet
