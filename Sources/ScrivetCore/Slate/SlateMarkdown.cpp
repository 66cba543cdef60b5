/*
 * Sorts the lines of a text into typed blocks and rewrites checkbox lines. classify looks at one
 * line without its neighbours, so parse yields blocks whose indexes are line numbers, and toggle
 * counts lines by the same split. toggle and makeChecklist return a new text and leave their input
 * alone.
 */
#include "ScrivetCore/Slate/SlateMarkdown.hpp"

#include "ScrivetCore/Slate/SlateText.hpp"

namespace scrivet {

namespace {

// A checkbox marker with nothing after it, as a trimmed line shows it ("- [ ]").
bool isEmptyCheckbox(std::string_view t) { return t == "- [ ]" || t == "- [x]" || t == "- [X]"; }

// Expects a trimmed line and wants one character throughout: "---" and "****" pass, "--*" and "- -
// -" do not.
bool isDivider(std::string_view t) {
    if (t.size() < 3 || (t[0] != '-' && t[0] != '*' && t[0] != '_')) return false;
    return t.find_first_not_of(t[0]) == std::string_view::npos;
}

std::string trimmedText(std::string_view s) { return std::string(SlateText::trimmedBlanks(s)); }

SlateMarkdown::Block classify(std::string_view line) {
    using Block = SlateMarkdown::Block;
    const auto t = SlateText::trimmedBlanks(line);
    if (t.empty()) return Block::blank();
    if (isDivider(t)) return Block::divider();
    if (t[0] == '#') {
        // Only three levels count here, so "#### x" becomes a paragraph that keeps its "#" signs.
        const auto level = SlateText::headingLevel(t, 3);
        if (level == 0) return Block::paragraph(std::string(t));
        return Block::heading(static_cast<int>(level), trimmedText(t.substr(level)));
    }
    // Taken from the untrimmed line, since t has lost its indent. Two spaces make one step and an
    // odd one is dropped: five spaces give 2.
    const int indent = static_cast<int>(SlateText::leadingSpaces(line) / 2);
    // Must precede the bullet test, which a checkbox line also passes.
    if (SlateText::startsWithCheckbox(t)) {
        return Block::checkbox(SlateText::startsWithCheckedBox(t), trimmedText(t.substr(SlateText::checkboxMarkerLength)));
    }
    if (SlateText::startsWithBullet(t)) return Block::bullet(trimmedText(t.substr(2)), indent);
    if (const auto numerals = SlateText::orderedNumeralsLength(t); numerals > 0) {
        return Block::ordered(std::string(t.substr(0, numerals)), trimmedText(t.substr(numerals + 2)), indent);
    }
    return Block::paragraph(std::string(t));
}

} // namespace

std::vector<SlateMarkdown::Block> SlateMarkdown::parse(std::string_view text) {
    std::vector<Block> blocks;
    for (const auto line : SlateText::lines(text)) blocks.push_back(classify(line));
    return blocks;
}

std::string SlateChecklist::toggle(std::string_view text, std::int64_t line) {
    const auto lines = SlateText::lines(text);
    if (line < 0 || static_cast<std::uint64_t>(line) >= lines.size()) return std::string(text);
    const auto target = lines[static_cast<std::size_t>(line)];
    const auto indent = target.substr(0, SlateText::leadingSpaces(target));
    const auto r = target.substr(indent.size());
    std::string_view marker;
    // Ticking writes a small "x", and unticking accepts either case. The markers are equally long,
    // so offsets elsewhere in the text stay valid.
    if (r.starts_with("- [ ] ")) {
        marker = "- [x] ";
    } else if (SlateText::startsWithCheckedBox(r)) {
        marker = "- [ ] ";
    } else {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line feeds go only between lines, which exactly undoes the split: "a\n" splits into "a"
        // and "" and comes back with its line feed.
        if (i > 0) out += '\n';
        if (i == static_cast<std::size_t>(line)) {
            out.append(indent).append(marker).append(r.substr(SlateText::checkboxMarkerLength));
        } else {
            out.append(lines[i]);
        }
    }
    return out;
}

std::string SlateChecklist::makeChecklist(std::string_view text) {
    std::vector<std::string> out;
    for (const auto line : SlateText::lines(text)) {
        const auto t = SlateText::trimmedBlanks(line);
        if (t.empty()) continue;
        // An empty item is already a checkbox: converting it would give it the text "[ ]".
        if (SlateText::startsWithCheckbox(t) || isEmptyCheckbox(t) || t[0] == '#' || isDivider(t)) {
            // Kept lines retain their indentation, while converted ones are built from the trimmed
            // text and lose it: "  - tea" becomes "- [ ] tea".
            out.emplace_back(line);
            continue;
        }
        auto body = t;
        if (SlateText::startsWithBullet(t)) {
            body = t.substr(2);
        } else if (const auto numerals = SlateText::orderedNumeralsLength(t); numerals > 0) {
            body = t.substr(numerals + 2);
        }
        // Trimmed again because more spaces may follow the old marker, as in "1.   tea".
        out.push_back("- [ ] " + trimmedText(body));
    }
    return SlateText::joinLines(out);
}

} // namespace scrivet
