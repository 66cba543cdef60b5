#pragma once
// Text rules the Slate's line and command code shares: the blank characters (space separators and
// the tab, never a line break), line splitting at line feeds, and the list markers read at the
// start of a line. Markers are ASCII, so they are matched on bytes; numerals are any characters of
// a Unicode numeric category.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::SlateText {

// A space separator (general category Zs) or the tab.
bool isBlank(char32_t cp);
// `s` without blank characters at either end.
std::string_view trimmedBlanks(std::string_view s);
// Whether `s` is empty once its blank characters are trimmed.
bool isBlankLine(std::string_view s);

// The lines of `text` split at every line feed, empty ones kept: n line feeds give n + 1 lines.
std::vector<std::string_view> lines(std::string_view text);
std::string joinLines(const std::vector<std::string>& lines);

// The length of `s` in UTF-16 code units, as the editor's text system counts it.
std::int64_t utf16Length(std::string_view s);
// The byte offset in `s` of the UTF-16 offset `units`, capped to the text; an offset inside a
// surrogate pair gives the start of its character.
std::size_t byteOffset(std::string_view s, std::int64_t units);

// A dictated `text` as it goes in at a caret between `before` and `after`: a space added on a side
// where a word or punctuation would otherwise touch its letters or digits, so that "Zoë" and "und"
// do not run together; nothing added next to white space or at the text's ends.
std::string spacedAtCaret(std::string_view before, std::string_view text, std::string_view after);

// The number of leading U+0020 bytes.
std::size_t leadingSpaces(std::string_view line);

// Whether `r` starts with a checkbox marker "- [ ] ", "- [x] " or "- [X] " (six bytes).
bool startsWithCheckbox(std::string_view r);
// Whether `r` starts with a checked checkbox marker ("- [x] " or "- [X] ").
bool startsWithCheckedBox(std::string_view r);
// Whether `r` starts with "- " or "* ".
bool startsWithBullet(std::string_view r);
// The byte length of the numerals at the start of `r` when one or more numeric characters are
// directly followed by ". ", else 0.
std::size_t orderedNumeralsLength(std::string_view r);
// The number of "#" at the start of `r` when 1 to `maxLevel` of them are directly followed by a
// space, else 0.
std::size_t headingLevel(std::string_view r, std::size_t maxLevel);

constexpr std::size_t checkboxMarkerLength = 6;

// The form a library search compares: case-folded and composed (NFC), so that case does not count and
// a precomposed letter equals the same letter written with a combining mark, while accents count.
std::string searchKey(std::string_view s);
// Whether the search key `key` holds the search key `needle` ending between two characters: "e" is
// not found in "é" even where no composed form exists and the mark stays a code point of its own.
// An empty needle is found everywhere.
bool containsSearchKey(std::string_view key, std::string_view needle);

// The most user-perceived characters of a line that stand for an untitled note.
constexpr std::size_t displayTitleLength = 40;
// The title a note shows: `title` without blanks at its ends; when that is empty, the first line of
// `text` (split at every newline character) that is not blank, trimmed, cut to 40 characters and
// trimmed again; when there is none, "Untitled".
std::string displayTitle(std::string_view title, std::string_view text);

} // namespace scrivet::SlateText
