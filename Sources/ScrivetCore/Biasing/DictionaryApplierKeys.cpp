// The text keys of the term ranker: normalised surfaces, grams, sub-words of fused tokens and the
// alias forms of a canonical.

#include "ScrivetCore/Biasing/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Words/GraphemeWalk.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

namespace scrivet {

namespace {

bool isAsciiLower(std::string_view character) { return character.size() == 1 && character[0] >= 'a' && character[0] <= 'z'; }
bool isAsciiUpper(std::string_view character) { return character.size() == 1 && character[0] >= 'A' && character[0] <= 'Z'; }

// Parts of a canonical shorter than this (in normalised characters) say too little on their own.
constexpr std::size_t minimumPartLength = 4;

// `DictionaryApplier::aliasForms` of an ASCII canonical, where every byte is a character (the two
// bytes of a CR LF pair are white space as the pair is), in one pass: words, their sub-words and
// their surfaces are cut in place. A word's surface (its letters and digits, lower-cased) follows
// the previous word's, so that the words' surfaces joined are the canonical's (and the joined
// form's); a sub-word holds no character that cuts sub-words, so its surface lies inside its
// word's. ASCII surfaces are canonically equivalent only when equal.
void appendAsciiAliasForms(std::string_view canonical, AliasFormList& out) {
    const auto& classes = Tokenizer::asciiClasses();
    // A text of the canonical ([begin, end)) with its surface ([surfaceBegin, surfaceEnd) of `surfaces`).
    struct Piece {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        std::uint32_t surfaceBegin = 0;
        std::uint32_t surfaceEnd = 0;
    };
    // A word with its sub-words, [partBegin, partEnd) of `parts` (none unless two or more).
    struct Word {
        Piece piece;
        std::uint32_t partBegin = 0;
        std::uint32_t partEnd = 0;
    };
    boost::container::small_vector<Word, 8> words;
    boost::container::small_vector<Piece, 16> parts;
    boost::container::small_vector<char, 128> surfaces(canonical.size(), boost::container::default_init);
    std::uint32_t size = 0;

    constexpr auto none = static_cast<std::uint32_t>(-1);
    // The word being read: the first and past the last character kept (the edge characters around
    // them are trimmed), where its surface and sub-words begin.
    std::uint32_t wordBegin = none;
    std::uint32_t wordEnd = 0;
    std::uint32_t wordSurface = 0;
    auto wordParts = static_cast<std::uint32_t>(parts.size());
    // The sub-word being read: its first character, where its surface begins.
    std::uint32_t partBegin = none;
    std::uint32_t partSurface = 0;
    char previous = 0;
    const auto endPart = [&](std::uint32_t at) {
        if (partBegin != none) parts.push_back({partBegin, at, partSurface, size});
        partBegin = none;
    };
    const auto n = static_cast<std::uint32_t>(canonical.size());
    for (std::uint32_t i = 0; i <= n; ++i) {
        const char c = i < n ? canonical[i] : ' ';
        // Most characters are lower-case letters inside a sub-word: kept, in its surface as they are.
        if (c >= 'a' && c <= 'z' && partBegin != none) {
            wordEnd = i + 1;
            surfaces[size++] = c;
            previous = c;
            continue;
        }
        const auto kind = classes[static_cast<unsigned char>(c)];
        if (kind == Tokenizer::CharacterClass::whitespace) {
            endPart(i);
            previous = 0;
            if (wordBegin != none) {
                const auto partCount = parts.size() - wordParts;
                if (partCount < 2) parts.resize(wordParts);
                words.push_back({{wordBegin, wordEnd, wordSurface, size}, wordParts, static_cast<std::uint32_t>(parts.size())});
            } else {
                parts.resize(wordParts);
            }
            wordBegin = none;
            wordSurface = size;
            wordParts = static_cast<std::uint32_t>(parts.size());
            continue;
        }
        if (kind == Tokenizer::CharacterClass::kept) {
            if (wordBegin == none) wordBegin = i;
            wordEnd = i + 1;
        }
        // Sub-words are cut at characters other than letters, digits and the apostrophe, and where
        // an upper-case letter follows a lower-case one (as `fusedTokenSubWords` cuts a token).
        const bool letterOrDigit = Text::isASCIILetterOrDigit(static_cast<unsigned char>(c));
        if (!letterOrDigit && c != '\'') {
            endPart(i);
            previous = 0;
            continue;
        }
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper && previous >= 'a' && previous <= 'z') endPart(i);
        if (partBegin == none) {
            partBegin = i;
            partSurface = size;
        }
        if (letterOrDigit) surfaces[size++] = Text::asciiLowered(c);
        previous = c;
    }
    if (words.empty()) return;

    const auto surfaceOf = [&](const Piece& piece) {
        return std::string_view(surfaces.data() + piece.surfaceBegin, piece.surfaceEnd - piece.surfaceBegin);
    };
    const std::string_view canonicalSurface(surfaces.data(), size);
    boost::container::small_vector<std::string_view, 16> taken;
    const auto consider = [&](const Piece& piece, HintProvenance provenance) {
        const auto surface = surfaceOf(piece);
        if (surface.size() < minimumPartLength || surface == canonicalSurface ||
            std::find(taken.begin(), taken.end(), surface) != taken.end())
            return;
        taken.push_back(surface);
        out.add(canonical.substr(piece.begin, piece.end - piece.begin), provenance);
    };
    if (words.size() >= 2) {
        if (size > 0) {
            taken.push_back(canonicalSurface);
            const auto at = out.bytes.size();
            for (const auto& word : words) out.bytes.append(canonical.substr(word.piece.begin, word.piece.end - word.piece.begin));
            out.forms.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(out.bytes.size() - at),
                                 HintProvenance::joinedWhole});
        }
        for (const auto& word : words) consider(word.piece, HintProvenance::constituent);
    }
    for (const auto& word : words)
        for (auto p = word.partBegin; p < word.partEnd; ++p) consider(parts[p], HintProvenance::camelComponent);
}

// A text's bytes on the stack (most texts are short), read eight at a time past their end.
using Bytes = boost::container::small_vector<char, 128>;

void append(Bytes& bytes, std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

// Appends `Text::lowercased(text)` for a text beyond ASCII: its ASCII bytes one by one and the
// stretches of other bytes between them each on their own. Lower-casing in the root locale maps
// every code point on its own, but for the capital sigma (final or not by the letters around it):
// a text with one is lower-cased whole.
void appendLowercased(std::string_view text, Bytes& out) {
    if (text.find("\xCE\xA3") != std::string_view::npos) return append(out, Text::lowercased(text));
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (GraphemeWalk::isASCIIByte(c)) {
            out.push_back(Text::asciiLowered(c));
            ++i;
            continue;
        }
        auto end = i + 1;
        while (end < text.size() && !GraphemeWalk::isASCIIByte(text[end])) ++end;
        append(out, Text::lowercased(text.substr(i, end - i)));
        i = end;
    }
}

// The eight bytes at `at` read most significant first.
std::uint64_t bigEndianAt(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return inTextOrder(word);
}

// `DictionaryApplier::grams` of a lower-cased text that is not all ASCII. A gram is its characters
// joined, in NFC unless all its code points lie below U+0300. Grams are pieces of the text where
// their characters are adjacent in it, else joined in one buffer. They sort by their first eight
// bytes read as a number (zeros past their end): texts whose numbers differ order as the numbers
// do, and of two texts of at most eight bytes with the same number the shorter is the other's start.
// `text` gains eight zero bytes.
GramSet otherGrams(Bytes& text, std::size_t n) {
    const std::string_view lowered(text.data(), text.size());
    // The characters other than white space: their bytes in `lowered`, whether all their code
    // points lie below U+0300 (as `Text::isBelowCombiningMarks` tells of their bytes) and whether
    // white space comes before them (after the first).
    struct Character {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        bool belowMarks = false;
        bool apart = false;
    };
    boost::container::small_vector<Character, 64> characterStore(lowered.size(), boost::container::default_init);
    auto* const characters = characterStore.data();
    std::size_t total = 0;
    std::uint32_t previousEnd = 0;
    GraphemeWalk::forEach(lowered, [&](std::string_view character, char32_t first) {
        if (first < 0x80 ? Text::isASCIIWhiteSpace(first) : Text::isWhiteSpace(first)) return;
        const auto begin = static_cast<std::uint32_t>(character.data() - lowered.data());
        const auto end = begin + static_cast<std::uint32_t>(character.size());
        const auto lead = static_cast<unsigned char>(character[0]);
        bool belowMarks;
        if (character.size() == 1) belowMarks = lead < 0x80;
        else if (character.size() == 2 && lead >= 0xC2 && lead <= 0xCB) belowMarks = (static_cast<unsigned char>(character[1]) & 0xC0) == 0x80;
        else belowMarks = Text::isBelowCombiningMarks(character);
        characters[total] = {begin, end, belowMarks, total > 0 && begin != previousEnd};
        ++total;
        previousEnd = end;
    });
    if (total == 0 || n == 0) return {};
    const std::size_t length = std::min(n, total);
    const std::size_t count = total - length + 1;

    // A gram: `size` bytes at `begin` of the text, or at `begin - lowered.size()` of `joined`; its
    // first eight bytes as a number.
    struct Gram {
        std::uint64_t key = 0;
        std::uint32_t begin = 0;
        std::uint32_t size = 0;
    };
    boost::container::small_vector<Gram, 64> gramStore(count, boost::container::default_init);
    auto* const grams = gramStore.data();
    const auto textSize = static_cast<std::uint32_t>(lowered.size());
    Bytes joined;
    // Among the characters of the gram at `start`: those not below U+0300, and those after white
    // space (the first one's not counted), kept as the gram slides.
    std::size_t marked = 0;
    std::size_t gaps = 0;
    for (std::size_t i = 0; i < length; ++i) {
        marked += characters[i].belowMarks ? 0 : 1;
        gaps += i > 0 && characters[i].apart ? 1 : 0;
    }
    std::uint32_t longest = 0;
    for (std::size_t start = 0; start < count; ++start) {
        if (start > 0) {
            marked += (characters[start + length - 1].belowMarks ? 0 : 1) - (characters[start - 1].belowMarks ? 0 : 1);
            gaps += (characters[start + length - 1].apart ? 1 : 0) - (characters[start].apart ? 1 : 0);
        }
        auto& gram = grams[start];
        if (marked == 0 && gaps == 0) {
            // Adjacent characters all below U+0300: the gram is a piece of the text as it is.
            gram.begin = characters[start].begin;
            gram.size = characters[start + length - 1].end - gram.begin;
        } else {
            const auto at = joined.size();
            for (std::size_t i = start; i < start + length; ++i)
                append(joined, lowered.substr(characters[i].begin, characters[i].end - characters[i].begin));
            if (marked > 0) {
                const std::string composed = Text::nfc(std::string_view(joined.data() + at, joined.size() - at));
                joined.resize(at);
                append(joined, composed);
            }
            gram.begin = textSize + static_cast<std::uint32_t>(at);
            gram.size = static_cast<std::uint32_t>(joined.size() - at);
        }
        longest = std::max(longest, gram.size);
    }
    // Eight bytes can be read past the end of either buffer.
    text.insert(text.end(), 8, '\0');
    joined.insert(joined.end(), 8, '\0');
    const auto dataOf = [&](const Gram& gram) {
        return gram.begin < textSize ? text.data() + gram.begin : joined.data() + (gram.begin - textSize);
    };
    // The number of a gram's first eight bytes, zeros past its end.
    const auto leading = [&](const Gram& gram) {
        const auto word = bigEndianAt(dataOf(gram));
        return gram.size >= 8 ? word : word & ~(~std::uint64_t{0} >> (8 * gram.size));
    };

    GramSet out;
    if (longest < 8) {
        // Each gram is one number, its bytes and then its size: numbers order as the texts do.
        boost::container::small_vector<std::uint64_t, 64> keyStore(count, boost::container::default_init);
        auto* const keys = keyStore.data();
        for (std::size_t i = 0; i < count; ++i) keys[i] = leading(grams[i]) | grams[i].size;
        sortFew(keys, keys + count);
        const auto* const end = std::unique(keys, keys + count);
        out.reserve(static_cast<std::size_t>(end - keys));
        for (const auto key : std::span(keys, end)) {
            char bytes[8];
            const auto word = inTextOrder(key);
            std::memcpy(bytes, &word, sizeof word);
            out.emplace_back(bytes, static_cast<std::size_t>(key & 0xFF));
        }
        return out;
    }
    for (auto& gram : gramStore) gram.key = leading(gram);
    const auto textOf = [&](const Gram& gram) { return std::string_view(dataOf(gram), gram.size); };
    const auto before = [&](const Gram& a, const Gram& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.size <= 8 && b.size <= 8) return a.size < b.size;
        return textOf(a) < textOf(b);
    };
    const auto same = [&](const Gram& a, const Gram& b) {
        return a.key == b.key && a.size == b.size && (a.size <= 8 || textOf(a) == textOf(b));
    };
    std::sort(grams, grams + count, before);
    const auto* const end = std::unique(grams, grams + count, same);
    out.reserve(static_cast<std::size_t>(end - grams));
    for (const auto& gram : std::span(grams, end)) out.emplace_back(textOf(gram));
    return out;
}

} // namespace

bool DictionaryRanking::isLetterOrNumber(std::string_view character) { return TermDistance::isLetterOrNumber(character); }

std::string DictionaryRanking::joinedWords(const std::vector<std::string>& words, std::size_t start, std::size_t count) {
    std::string out;
    for (std::size_t i = start; i < start + count; ++i) {
        if (i > start) out += ' ';
        out += words[i];
    }
    return out;
}

DictionaryRanking::RunSurfaces::RunSurfaces(const std::vector<std::string>& words) : words_(words) {
    surfaces_.reserve(words.size());
    ascii_.reserve(words.size());
    for (const auto& word : words) {
        surfaces_.push_back(DictionaryApplier::normalizedSurface(word));
        ascii_.push_back(Text::isASCII(word));
    }
}

std::string DictionaryApplier::normalizedSurface(std::string_view text) { return TermDistance::normalizedSurface(text); }

GramSet DictionaryApplier::grams(std::string_view text, std::size_t n) {
    std::string lowered;
    Bytes padded;
    if (Text::isASCII(text)) {
        lowered = Text::lowercased(text);
    } else {
        appendLowercased(text, padded);
        const std::string_view other(padded.data(), padded.size());
        if (!Text::isASCII(other)) return otherGrams(padded, n);
        lowered = other;
    }
    {
        // An ASCII lower-cased text: every byte is a character (a CR LF pair is white space and goes).
        std::string letters;
        letters.reserve(lowered.size());
        for (const char c : lowered)
            if (!Text::isWhiteSpace(static_cast<unsigned char>(c))) letters += c;
        GramSet out;
        if (letters.empty() || n == 0) return out;
        if (letters.size() < n) return {letters};
        if (n == 3) {
            // Three bytes read most significant first order as the strings do: sorted as numbers.
            std::vector<std::uint32_t> keys;
            keys.reserve(letters.size() - 2);
            const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(letters[i])); };
            for (std::size_t i = 0; i + 3 <= letters.size(); ++i) keys.push_back(byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2));
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            out.reserve(keys.size());
            for (const auto key : keys)
                out.push_back({static_cast<char>(key >> 16), static_cast<char>((key >> 8) & 0xFF), static_cast<char>(key & 0xFF)});
            return out;
        }
        out.reserve(letters.size() - n + 1);
        for (std::size_t i = 0; i + n <= letters.size(); ++i) out.push_back(letters.substr(i, n));
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
}

std::optional<std::vector<std::string>> DictionaryApplier::fusedTokenSubWords(std::string_view token) {
    if (Text::isASCII(token)) {
        // Every byte is a character (the two bytes of a CR LF pair cut as the pair does): pieces
        // and their case changes in one pass.
        std::vector<std::string> subWords;
        std::string current;
        char previous = 0;
        for (const char c : token) {
            const bool letterOrDigit = Text::isASCIILetterOrDigit(static_cast<unsigned char>(c));
            if (!letterOrDigit && c != '\'') {
                if (!current.empty()) subWords.push_back(std::move(current));
                current.clear();
                previous = 0;
                continue;
            }
            if (c >= 'A' && c <= 'Z' && previous >= 'a' && previous <= 'z' && !current.empty()) {
                subWords.push_back(std::move(current));
                current.clear();
            }
            current += c;
            previous = c;
        }
        if (!current.empty()) subWords.push_back(std::move(current));
        if (subWords.size() < 2) return std::nullopt;
        return subWords;
    }
    std::vector<std::string> pieces;
    std::string piece;
    GraphemeWalk::forEach(token, [&](std::string_view character, char32_t) {
        if (character == "'" || DictionaryRanking::isLetterOrNumber(character)) {
            piece += character;
        } else if (!piece.empty()) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    });
    if (!piece.empty()) pieces.push_back(std::move(piece));

    std::vector<std::string> subWords;
    for (const auto& whole : pieces) {
        std::string current;
        std::string_view previous;
        GraphemeWalk::forEach(whole, [&](std::string_view character, char32_t) {
            if (isAsciiUpper(character) && isAsciiLower(previous) && !current.empty()) {
                subWords.push_back(std::move(current));
                current.clear();
            }
            current += character;
            previous = character;
        });
        if (!current.empty()) subWords.push_back(std::move(current));
    }
    if (subWords.size() < 2) return std::nullopt;
    return subWords;
}

namespace {
std::optional<std::vector<std::string>> subWordsOf(const std::string& token);
} // namespace

void appendAliasForms(std::string_view canonical, AliasFormList& out) {
    if (canonical.find('@') != std::string_view::npos) return;
    if (Text::isASCII(canonical)) return appendAsciiAliasForms(canonical, out);
    const auto words = Tokenizer::words(canonical);
    if (words.empty()) return;

    std::vector<std::pair<std::string, HintProvenance>> candidates;
    if (words.size() >= 2) {
        std::string joined;
        for (const auto& word : words) joined += word;
        candidates.emplace_back(std::move(joined), HintProvenance::joinedWhole);
        for (const auto& word : words) candidates.emplace_back(word, HintProvenance::constituent);
    }
    for (const auto& word : words)
        if (auto parts = subWordsOf(word))
            for (auto& part : *parts) candidates.emplace_back(std::move(part), HintProvenance::camelComponent);

    // Surfaces are compared in NFC, made once each: canonically equivalent exactly when equal.
    const std::string canonicalSurface = Text::nfc(DictionaryApplier::normalizedSurface(canonical));
    boost::container::small_vector<std::string, 16> taken;
    for (auto& [form, provenance] : candidates) {
        std::string surface = DictionaryApplier::normalizedSurface(form);
        if (surface.empty()) continue;
        if (provenance != HintProvenance::joinedWhole) {
            // (An ASCII surface holds only letters and digits, a character a byte.)
            std::size_t length = surface.size();
            if (!Text::isASCII(surface)) {
                length = 0;
                GraphemeWalk::forEach(surface, [&](std::string_view, char32_t) { ++length; });
            }
            if (length < minimumPartLength) continue;
        }
        surface = Text::nfc(surface);
        if (provenance != HintProvenance::joinedWhole && surface == canonicalSurface) continue;
        if (std::find(taken.begin(), taken.end(), surface) != taken.end()) continue;
        taken.push_back(std::move(surface));
        out.add(form, provenance);
    }
}

std::vector<std::pair<std::string, HintProvenance>> DictionaryApplier::aliasForms(std::string_view canonical) {
    AliasFormList list;
    appendAliasForms(canonical, list);
    std::vector<std::pair<std::string, HintProvenance>> forms;
    forms.reserve(list.forms.size());
    for (const auto& form : list.forms) forms.emplace_back(list.text(form), form.provenance);
    return forms;
}

namespace {

// Whether `fusedTokenSubWords` cuts an ASCII token into two pieces or more, counted without
// making them: a piece starts after a character other than a letter, digit or apostrophe, and at
// an upper-case letter that follows a lower-case one.
bool asciiTokenIsFused(std::string_view token) {
    std::size_t pieces = 0;
    bool inPiece = false;
    char previous = 0;
    for (const char c : token) {
        if (!Text::isASCIILetterOrDigit(static_cast<unsigned char>(c)) && c != '\'') {
            inPiece = false;
            previous = 0;
            continue;
        }
        if (!inPiece || (c >= 'A' && c <= 'Z' && previous >= 'a' && previous <= 'z')) {
            if (++pieces == 2) return true;
            inPiece = true;
        }
        previous = c;
    }
    return false;
}

std::optional<std::vector<std::string>> subWordsOf(const std::string& token) {
    if (Text::isASCII(token) && !asciiTokenIsFused(token)) return std::nullopt;
    return DictionaryApplier::fusedTokenSubWords(token);
}

} // namespace

std::optional<std::vector<std::string>> DictionaryApplier::subWordExpandedTokens(const std::vector<std::string>& tokens) {
    // Nothing is copied until the first fused token: most drafts have none.
    std::size_t i = 0;
    std::optional<std::vector<std::string>> parts;
    while (i < tokens.size() && !(parts = subWordsOf(tokens[i]))) ++i;
    if (!parts) return std::nullopt;
    std::vector<std::string> expanded;
    expanded.reserve(tokens.size() + parts->size());
    expanded.insert(expanded.end(), tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(i));
    for (;;) {
        if (parts) std::move(parts->begin(), parts->end(), std::back_inserter(expanded));
        else expanded.push_back(tokens[i]);
        if (++i == tokens.size()) break;
        parts = subWordsOf(tokens[i]);
    }
    return expanded;
}

} // namespace scrivet
