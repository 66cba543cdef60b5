/*
 * Turns a person's name into dictionary terms and into a "Name: " line inside a multi-line memory
 * text. The name is first reduced to words joined by single spaces, so a line break in it cannot
 * split the memory line.
 */
#include "ScrivetCore/Account/AccountIdentity.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <set>

namespace scrivet::AccountIdentity {

namespace {

bool isNameSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// White space that is not a line break.
bool isBlankNotNewline(char32_t cp) { return Text::isWhiteSpace(cp) && !Text::isNewline(cp); }

// Keeps empty pieces, so joining them with the separator restores the text exactly; seedName
// relies on this to preserve blank lines.
std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

} // namespace

std::string normalizedName(std::string_view name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && isNameSeparator(name[i])) ++i;
        const std::size_t start = i;
        while (i < name.size() && !isNameSeparator(name[i])) ++i;
        // Trailing separators leave an empty run here, which must not add a space.
        if (i > start) {
            if (!out.empty()) out.push_back(' ');
            out.append(name.substr(start, i - start));
        }
    }
    return out;
}

// "Ada B Lovelace" gives "Ada", "Lovelace" and then the whole name; "B" is too short to stand
// alone.
std::vector<std::string> dictionaryTermsForName(std::string_view name) {
    const std::string normalized = normalizedName(name);
    if (normalized.empty()) return {};
    std::vector<std::string> tokens;
    for (auto& piece : splitAt(normalized, ' '))
        if (Text::graphemeCount(piece) >= 2) tokens.push_back(std::move(piece));
    std::vector<std::string> terms;
    std::set<std::string> seen;
    for (const auto& token : tokens)
        if (seen.insert(Text::lowercased(token)).second) terms.push_back(token);
    // Counts tokens before duplicates are dropped: "Ana ana" gives "Ana" and "Ana ana", while "J
    // Doe" gives only "Doe".
    if (tokens.size() >= 2) terms.push_back(normalized);
    return terms;
}

std::string memoryNameLine(std::string_view name) { return "Name: " + normalizedName(name); }

// Replaces the first line that starts with "name:" in any case, indented or not, and keeps the
// other lines as they are. Without one, the new line goes above the trimmed memory. An empty name
// returns the memory unchanged.
std::string seedName(std::string_view name, std::string_view memory) {
    const std::string normalized = normalizedName(name);
    if (normalized.empty()) return std::string(memory);
    const std::string line = memoryNameLine(normalized);
    auto lines = splitAt(memory, '\n');
    for (auto& existing : lines) {
        if (Text::lowercased(Text::trimmed(existing, isBlankNotNewline)).starts_with("name:")) {
            existing = line;
            std::string out;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (i > 0) out.push_back('\n');
                out += lines[i];
            }
            return out;
        }
    }
    const std::string rest = Text::trimmed(memory);
    return rest.empty() ? line : line + "\n" + rest;
}

} // namespace scrivet::AccountIdentity
