/*
 * Decides whether a token counts as a real word by looking it up in a list read from disk, with
 * CommonWords as a second source. Candidate folders derived from the running executable's path are
 * tried in order; the first list file found is read whole, checked as UTF-8 and split into lines.
 * A function-local static then keeps the outcome, success or failure, for the life of the process.
 * A lookup normalizes the token and tries the whole word, then a possessive ending, then the
 * pieces between hyphens and apostrophes.
 */
#include "ScrivetCore/Words/WordOracle.hpp"

#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Words/GraphemeWalk.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <fstream>
#include <ios>
#include <sstream>
#include <system_error>

#ifndef SCRIVET_DATA_FROM_BIN
#error "SCRIVET_DATA_FROM_BIN (the data folder relative to the executables) is set by the build"
#endif

namespace scrivet::WordOracle {

namespace fs = std::filesystem;

namespace {

// Asks the kernel's link to the running binary, so the answer does not depend on the working
// directory. If the link cannot be read there are no candidates, and so no list.
std::optional<fs::path> executableDirectory() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return executable.parent_path();
}

bool isListedOrCommon(const WordSet& words, std::string_view piece) {
    return words.contains(piece) || CommonWords::isCommonOrContraction(piece);
}

} // namespace

std::vector<fs::path> candidateDirectories() {
    std::optional<fs::path> executable = executableDirectory();
    if (!executable) return {};
    return {(*executable / SCRIVET_DATA_FROM_BIN).lexically_normal(), *executable};
}

std::optional<fs::path> locateResource(const std::vector<fs::path>& candidates) {
    for (const fs::path& directory : candidates) {
        // The error_code overloads turn a file system failure into "not here", so the search moves
        // on to the next candidate instead of throwing.
        std::error_code error;
        if (!fs::is_directory(directory, error)) continue;
        fs::path file = directory / bundleName / resourceFileName;
        if (fs::is_regular_file(file, error)) return file;
    }
    return std::nullopt;
}

std::optional<WordSet> loadList(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    std::string text;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream contents;
        // An empty file sets failbit on `contents`, not on `in`, so it yields an empty list rather
        // than a failure. Callers then see a list that is present and contains nothing.
        contents << in.rdbuf();
        if (in.bad()) return std::nullopt;
        text = std::move(contents).str();
    } catch (const std::ios_base::failure&) {
        return std::nullopt; // a read error
    }
    if (!Text::isValidUTF8(text)) return std::nullopt;

    WordSet words(expectedWordCount);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // The last line may lack a newline. Without the npos case, newline + 1 would wrap to 0 and
        // the loop would read the same line forever.
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        // A list saved with CR LF line ends must still match: drop the carriage return.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) words.insert(line);
    }
    return words;
}

std::optional<WordSet> load(const std::vector<fs::path>& candidates) {
    std::optional<fs::path> file = locateResource(candidates);
    if (!file) return std::nullopt;
    return loadList(*file);
}

const WordSet* words() {
    // A failed load is kept as well: a list installed later is not seen until the process
    // restarts.
    static const std::optional<WordSet> list = load(candidateDirectories());
    return list ? &*list : nullptr;
}

bool isAvailable() {
    return words() != nullptr;
}

bool isRealWord(std::string_view token) {
    return isRealWord(token, words());
}

std::string normalized(std::string_view token) {
    return std::string(Tokenizer::trimmedEdges(Text::lowercased(token)));
}

bool isRealWord(std::string_view token, const WordSet* list) {
    if (list == nullptr) return true; // fails open
    const std::string word = normalized(token);
    // A token that trims to nothing, such as "...", counts as real.
    if (word.empty() || isListedOrCommon(*list, word)) return true;

    const std::string_view view = word;
    // "dog's" passes when "dog" is listed, and the next line lets "dogs'" pass through "dogs".
    // Both consult the list alone, not CommonWords.
    if (view.ends_with("'s") && list->contains(view.substr(0, view.size() - 2))) return true;
    if (view.ends_with('\'') && list->contains(view.substr(0, view.size() - 1))) return true;

    // Compounds and elisions: every piece between "-" and "'" must be listed or common.
    bool split = false;
    bool allKnown = true;
    bool anyPiece = false;
    std::size_t pieceBegin = 0;
    // Checks the piece from pieceBegin up to `end`. Empty pieces, as between doubled hyphens, are
    // skipped without counting for or against the word.
    auto checkPiece = [&](std::size_t end) {
        if (end > pieceBegin) {
            anyPiece = true;
            if (allKnown && !isListedOrCommon(*list, view.substr(pieceBegin, end - pieceBegin))) allKnown = false;
        }
    };
    // Walking by grapheme means a hyphen carrying a combining mark is not taken for a separator.
    // In "well-known" the hyphen is at offset 4, so the pieces are bytes 0 to 4 and 5 to 10;
    // adding 1 suffices because both separators are one byte long.
    GraphemeWalk::forEach(view, [&](std::string_view character, char32_t) {
        if (character == "-" || character == "'") {
            const auto offset = static_cast<std::size_t>(character.data() - view.data());
            split = true;
            checkPiece(offset);
            pieceBegin = offset + 1;
        }
    });
    // Without a separator the only piece would be the whole word, which has already failed the
    // lookup above.
    if (!split) return false;
    checkPiece(view.size());
    // A token made only of separators, such as "--", has no piece and is not a word.
    return anyPiece && allKnown;
}

} // namespace scrivet::WordOracle
