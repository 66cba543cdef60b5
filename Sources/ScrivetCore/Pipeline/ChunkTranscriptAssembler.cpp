#include "ScrivetCore/Pipeline/ChunkTranscriptAssembler.hpp"

#include "ScrivetCore/Pipeline/HallucinationFilter.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>
#include <string_view>

namespace scrivet::ChunkTranscriptAssembler {

namespace {

// Words in comparable form: lower-cased, every scalar but letters, marks, numbers and the blank made
// a blank, blanks collapsed; in NFC so that canonically equivalent words compare equal. A word that
// falls apart ("well-known") stays one entry ("well known").
std::vector<std::string> normalizedWords(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& word : Tokenizer::words(text)) {
        std::string normal = HallucinationFilter::normalize(word);
        if (!normal.empty()) out.push_back(Text::nfc(normal));
    }
    return out;
}

std::vector<std::string_view> whitespacePieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t cp = Text::decodeAt(text, i);
        if (Text::isWhiteSpace(cp)) {
            if (start != std::string_view::npos) pieces.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) pieces.push_back(text.substr(start));
    return pieces;
}

// The text without its first `count` whitespace-separated pieces, the rest joined by single blanks.
std::string dropFirstWords(std::int64_t count, std::string_view text) {
    if (count <= 0) return std::string(text);
    const auto pieces = whitespacePieces(text);
    std::string out;
    for (std::size_t i = std::size_t(count); i < pieces.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += pieces[i];
    }
    return out;
}

std::string append(const std::string& sofar, std::string next, std::int64_t maxOverlapWords) {
    const auto a = normalizedWords(sofar);
    const auto b = normalizedWords(next);
    const std::int64_t k = std::min<std::int64_t>({std::int64_t(a.size()), std::int64_t(b.size()), maxOverlapWords});
    for (std::int64_t n = k; n >= 2; --n) {
        if (std::equal(a.end() - n, a.end(), b.begin())) {
            next = dropFirstWords(n, next);
            break;
        }
    }
    if (next.empty()) return sofar;
    std::string out = sofar;
    const auto last = Text::lastCodePoint(out);
    if (last && !Text::isWhiteSpace(*last)) out += ' ';
    out += next;
    return out;
}

} // namespace

std::string join(const std::vector<std::string>& texts, std::int64_t maxOverlapWords) {
    std::string result;
    for (const auto& text : texts) {
        std::string trimmed = Text::trimmed(text);
        if (trimmed.empty()) continue;
        result = result.empty() ? std::move(trimmed) : append(result, std::move(trimmed), maxOverlapWords);
    }
    return Text::trimmed(result);
}

} // namespace scrivet::ChunkTranscriptAssembler
