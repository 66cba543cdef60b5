/*
 * Turns editor actions into edits of line-based text: formatting lines, continuing a list on
 * Return and keeping the caret out of markers. For a toolbar command, applyToSelection gets the
 * touched lines from affectedLineRange, has applyToLines rewrite copies of them, and measures the
 * replaced range in the old text. Return goes through onEnter, and a caret move through clamp,
 * which relies on hasMarker and stripMarker agreeing on what a marker is. Text is searched in
 * bytes while positions come and go in UTF-16 units, so offsets pass through byteOffset or
 * utf16Length wherever non-ASCII text may precede them. Nothing is kept between calls.
 */
#include "ScrivetCore/Slate/SlateFormatting.hpp"

#include "ScrivetCore/Slate/SlateText.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <limits>

namespace scrivet {

namespace {

// Shared by hasMarker and stripMarker: with different limits, a line could count as a heading and
// yet keep its "#" when the format is removed.
constexpr std::size_t maxHeadingLevel = 6;

using SlateText::utf16Length;

// The value of ASCII decimal numerals, or nothing when they are not all ASCII digits or overflow.
std::optional<std::int64_t> asciiNumber(std::string_view numerals) {
    std::int64_t value = 0;
    for (const char c : numerals) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. After
        // 922337203685477580 a further 7 still fits, while an 8 is refused.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::string_view toRaw(SlateFormatting::Block block) {
    switch (block) {
    case SlateFormatting::Block::bullet: return "bullet";
    case SlateFormatting::Block::numbered: return "numbered";
    case SlateFormatting::Block::checklist: return "checklist";
    case SlateFormatting::Block::heading: return "heading";
    }
    // Reached only by a value outside the four enumerators.
    return "bullet";
}

// Searches the blocks by their toRaw names, so the two directions cannot disagree. A new
// enumerator must join this list too, or its name will not be read back.
template <> std::optional<SlateFormatting::Block> fromRaw<SlateFormatting::Block>(std::string_view raw) {
    for (const auto block : {SlateFormatting::Block::bullet, SlateFormatting::Block::numbered,
                             SlateFormatting::Block::checklist, SlateFormatting::Block::heading}) {
        if (toRaw(block) == raw) return block;
    }
    return std::nullopt;
}

bool SlateFormatting::hasMarker(std::string_view line, Block block) {
    const auto r = line.substr(SlateText::leadingSpaces(line));
    switch (block) {
    case Block::bullet: return SlateText::startsWithBullet(r);
    case Block::numbered: return SlateText::orderedNumeralsLength(r) > 0;
    case Block::checklist: return SlateText::startsWithCheckbox(r);
    case Block::heading: return SlateText::headingLevel(r, maxHeadingLevel) > 0;
    }
    return false;
}

std::pair<std::string, std::string> SlateFormatting::stripMarker(std::string_view line) {
    const auto spaces = SlateText::leadingSpaces(line);
    const auto r = line.substr(spaces);
    std::string_view content = r;
    // The checkbox is tested before the bullet because "- [ ] " also begins with "- ": the other
    // way round, "- [ ] milk" would leave "[ ] milk".
    if (SlateText::startsWithCheckbox(r)) {
        content = r.substr(SlateText::checkboxMarkerLength);
    } else if (SlateText::startsWithBullet(r)) {
        content = r.substr(2);
    } else if (const auto numerals = SlateText::orderedNumeralsLength(r); numerals > 0) {
        // The numerals are counted in bytes, as substr needs, and orderedNumeralsLength has
        // already seen the ". " that the 2 skips. In "12. eggs" the content starts at byte 4.
        content = r.substr(numerals + 2);
    } else if (const auto level = SlateText::headingLevel(r, maxHeadingLevel); level > 0) {
        content = r.substr(level + 1);
    }
    return {std::string(line.substr(0, spaces)), std::string(content)};
}

std::vector<std::string> SlateFormatting::applyToLines(const std::vector<std::string>& lines, Block block) {
    if (lines.empty()) return {};
    // When all lines are blank they do get markers, so a list can be started on an empty line.
    // Among lines with text, blank ones pass through unchanged.
    const bool allBlank = std::all_of(lines.begin(), lines.end(), [](const auto& l) { return SlateText::isBlankLine(l); });
    // A single unmarked line with text makes the command apply rather than remove: "- a", "b"
    // becomes "- a", "- b". Without the allBlank test, blank lines alone would count as fully
    // formatted and never receive a marker.
    const bool remove = !allBlank && std::all_of(lines.begin(), lines.end(), [&](const auto& l) {
        return SlateText::isBlankLine(l) || hasMarker(l, block);
    });
    std::vector<std::string> out;
    out.reserve(lines.size());
    std::int64_t counter = 1;
    for (const auto& line : lines) {
        // Skipped before the counter moves, so numbering runs on across gaps: "a", "", "b" becomes
        // "1. a", "", "2. b".
        if (!allBlank && SlateText::isBlankLine(line)) {
            out.push_back(line);
            continue;
        }
        // The old marker goes even when a format is being applied, so one kind replaces another
        // instead of piling up: "  1. tea" as a heading becomes "  # tea".
        auto [indent, content] = stripMarker(line);
        if (remove) {
            out.push_back(indent + content);
            continue;
        }
        switch (block) {
        case Block::bullet: out.push_back(indent + "- " + content); break;
        case Block::numbered: out.push_back(indent + std::to_string(counter++) + ". " + content); break;
        case Block::checklist: out.push_back(indent + "- [ ] " + content); break;
        case Block::heading: out.push_back(indent + "# " + content); break;
        }
    }
    return out;
}

std::optional<SlateFormatting::Edit> SlateFormatting::applyToSelection(std::string_view text, Utf16Range selection,
                                                                        Block block) {
    const auto lines = SlateText::lines(text);
    const auto span = SlateLines::affectedLineRange(text, selection);
    const auto count = static_cast<std::int64_t>(lines.size());
    // Keeps the iterator arithmetic below within the vector.
    if (span.first < 0 || span.last >= count || span.first > span.last) return std::nullopt;
    const std::vector<std::string> old(lines.begin() + span.first, lines.begin() + span.last + 1);
    const auto formatted = applyToLines(old, block);
    if (formatted == old) return std::nullopt;
    Edit edit;
    // The range ends before the last line's line feed, matching joinLines, which puts line feeds
    // only between lines. Bulleting the second line of "a\nb" replaces location 2, length 1 with
    // "- b" and puts the caret at 2 + 3 = 5, an offset in the new text.
    edit.replaced.location = SlateLines::startOfLine(lines, span.first);
    edit.replaced.length = SlateLines::endOfLine(lines, span.last) - edit.replaced.location;
    edit.replacement = SlateText::joinLines(formatted);
    edit.caret = edit.replaced.location + utf16Length(edit.replacement);
    return edit;
}

std::int64_t SlateLines::lineNumber(std::string_view text, std::int64_t position) {
    const auto end = SlateText::byteOffset(text, position);
    return static_cast<std::int64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

std::int64_t SlateLines::startOfLine(const std::vector<std::string_view>& lines, std::int64_t line) {
    const auto upto = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(line, 0)), lines.size());
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < upto; ++i) offset += utf16Length(lines[i]) + 1;
    return offset;
}

std::int64_t SlateLines::endOfLine(const std::vector<std::string_view>& lines, std::int64_t line) {
    const auto i = static_cast<std::size_t>(std::max<std::int64_t>(line, 0));
    if (i < lines.size()) return startOfLine(lines, line) + utf16Length(lines[i]);
    return startOfLine(lines, static_cast<std::int64_t>(lines.size()));
}

SlateLines::LineSpan SlateLines::affectedLineRange(std::string_view text, Utf16Range selection) {
    // A caret works on its own line, the empty last line too (where a list usually starts); a
    // selection on the lines of its first and last unit.
    const std::int64_t length = utf16Length(text);
    const std::int64_t location = std::clamp<std::int64_t>(selection.location, 0, length);
    if (selection.length <= 0) {
        const auto line = lineNumber(text, location);
        return {line, line};
    }
    const std::int64_t end = std::min(location + selection.length - 1, std::max<std::int64_t>(0, length - 1));
    const auto a = lineNumber(text, location), b = lineNumber(text, end);
    // A selection that starts at the text's end has its end pulled back to the last unit, before
    // its start, so the two lines can come in reverse order.
    return {std::min(a, b), std::max(a, b)};
}

SlateLines::CheckboxHit SlateLines::checkboxMarkerRange(std::string_view text, std::int64_t position) {
    const auto at = SlateText::byteOffset(text, position);
    CheckboxHit hit;
    std::size_t lineStart = 0;
    // A line feed at the position itself ends the current line and is not counted.
    for (auto lf = text.find('\n'); lf != std::string_view::npos && lf < at; lf = text.find('\n', lf + 1)) {
        ++hit.line;
        lineStart = lf + 1;
    }
    const auto spaces = SlateText::leadingSpaces(text.substr(lineStart));
    // Markers and spaces are ASCII: their bytes are their units.
    if (SlateText::startsWithCheckbox(text.substr(lineStart + spaces))) {
        const auto location = utf16Length(text.substr(0, lineStart));
        hit.marker = Utf16Range{location, static_cast<std::int64_t>(spaces + SlateText::checkboxMarkerLength)};
    }
    return hit;
}

std::optional<Utf16Range> SlateLines::leadingMarkerRange(std::string_view line) {
    const auto spaces = SlateText::leadingSpaces(line);
    const auto r = line.substr(spaces);
    std::int64_t length = 0;
    if (SlateText::startsWithCheckbox(r)) {
        length = static_cast<std::int64_t>(SlateText::checkboxMarkerLength);
    } else if (SlateText::startsWithBullet(r)) {
        length = 2;
    } else if (const auto numerals = SlateText::orderedNumeralsLength(r); numerals > 0) {
        // Numerals may lie outside ASCII, where bytes and UTF-16 units differ, so they are
        // measured again. "12. " gives 2 + 2 = 4.
        length = utf16Length(r.substr(0, numerals)) + 2;
    } else {
        return std::nullopt;
    }
    return Utf16Range{static_cast<std::int64_t>(spaces), length};
}

Utf16Range SlateLines::lineAt(std::string_view text, std::int64_t position) {
    const auto at = SlateText::byteOffset(text, position);
    // At 0 there is nothing before, and at - 1 would wrap round and search the whole text.
    // Starting one byte back makes a line feed at the position close this line: in "ab\ncd",
    // position 2 gives location 0, length 2.
    const auto before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    const auto after = text.find('\n', at);
    const std::size_t end = after == std::string_view::npos ? text.size() : after;
    return {utf16Length(text.substr(0, start)), utf16Length(text.substr(start, end - start))};
}

SlateListContinuation::Action SlateListContinuation::onEnter(std::string_view currentLine) {
    const auto spaces = SlateText::leadingSpaces(currentLine);
    const std::string indent(currentLine.substr(0, spaces));
    const auto r = currentLine.substr(spaces);
    if (SlateText::startsWithCheckbox(r)) {
        // Nothing follows the marker, so Return ends the list. The checkbox branch must come
        // before the bullet one, which would match it as well.
        if (r.size() == SlateText::checkboxMarkerLength) return Action::clearMarker();
        return Action::insert(indent + "- [ ] ");
    }
    if (SlateText::startsWithBullet(r)) {
        if (r.size() == 2) return Action::clearMarker();
        // Copies the line's own "- " or "* ", so a list keeps its bullet character.
        return Action::insert(indent + std::string(r.substr(0, 2)));
    }
    if (const auto numerals = SlateText::orderedNumeralsLength(r); numerals > 0) {
        if (r.size() == numerals + 2) return Action::clearMarker();
        // Numerals that asciiNumber cannot read count as 1, so the next item becomes "2. ".
        const std::int64_t number = asciiNumber(r.substr(0, numerals)).value_or(1);
        // The largest number has no successor: an ordinary line break.
        if (number == std::numeric_limits<std::int64_t>::max()) return Action::none();
        return Action::insert(indent + std::to_string(number + 1) + ". ");
    }
    return Action::none();
}

std::int64_t SlateCaret::markerPrefixLength(std::string_view line) {
    const bool marked = SlateFormatting::hasMarker(line, SlateFormatting::Block::bullet) ||
                        SlateFormatting::hasMarker(line, SlateFormatting::Block::numbered) ||
                        SlateFormatting::hasMarker(line, SlateFormatting::Block::checklist) ||
                        SlateFormatting::hasMarker(line, SlateFormatting::Block::heading);
    // stripMarker splits off the indent even from a line without a marker, so without this return
    // the caret would be barred from plain indentation. For "  - tea" the result below is 7 - 3 =
    // 4.
    if (!marked) return 0;
    return utf16Length(line) - utf16Length(SlateFormatting::stripMarker(line).second);
}

std::int64_t SlateCaret::clamp(std::string_view text, std::int64_t proposed, std::optional<std::int64_t> previous) {
    // Walk to the proposed position, remembering where its line starts (in bytes and in units).
    std::int64_t units = 0;
    std::int64_t lineStart = 0;
    std::size_t lineStartByte = 0;
    std::size_t i = 0;
    const std::int64_t target = std::max<std::int64_t>(proposed, 0);
    while (i < text.size() && units < target) {
        // decodeAt moves i past the code point, so after a line feed both line starts already
        // point at the next line.
        const char32_t cp = Text::decodeAt(text, i);
        units += cp >= 0x10000 ? 2 : 1;
        if (cp == U'\n') {
            lineStart = units;
            lineStartByte = i;
        }
    }
    // Past the end, or in the middle of a surrogate pair: the position the walk reached.
    const std::int64_t p = i >= text.size() ? std::min(target, units) : target;
    const auto lineEnd = text.find('\n', lineStartByte);
    const auto line = text.substr(lineStartByte, lineEnd == std::string_view::npos ? text.npos : lineEnd - lineStartByte);
    const std::int64_t m = markerPrefixLength(line);
    if (m == 0 || p >= lineStart + m) return p;
    // A previous caret one unit to the right means a step left, which goes on to the end of the
    // line above. In "a\n- b", moving from 4 to 3 lands on 1, while a caret proposed at 3 from
    // elsewhere goes to 4, just after the marker. The first line has no line above, so there the
    // caret stays after the marker.
    if (previous && *previous == p + 1 && lineStart > 0) return lineStart - 1;
    return lineStart + m;
}

} // namespace scrivet
