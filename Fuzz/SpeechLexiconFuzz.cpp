// The speech decoder's pronunciation dictionary, cut down to the words its language model knows.
//
// Input: the dictionary's bytes. Invariants: cutting never throws; every line kept is a line of the
// input, in the input's order, ended by a line feed; its word (or the word of an alternate "word(2)")
// is one the model knows; every line of a known word is kept; cutting what was kept changes nothing.

#include "FuzzSupport.hpp"

#include "Platform/Linux/Speech/PocketsphinxDecoder.hpp"

#include <string>
#include <vector>

using namespace scrivet;

namespace {

// The language model's words here: those whose first letter is before "n", and "o'neil".
bool known(std::string_view word) {
    return word == "o'neil" || (!word.empty() && word.front() >= 'a' && word.front() < 'n');
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto dictionary = Fuzz::bytesOf(data, size);
    std::vector<std::string> asked;
    const auto kept = Fuzz::mustSucceed("cutting a dictionary", [&] {
        return pronunciationsOfKnownWords(dictionary, [&](std::string_view word) {
            asked.emplace_back(word);
            return known(word);
        });
    });
    Fuzz::check(kept.empty() || kept.back() == '\n', "the last line kept has no line feed");
    for (const auto& word : asked) {
        Fuzz::check(!word.empty(), "an empty word was asked about");
        Fuzz::check(word.find_first_of(" \t\r\n") == std::string::npos, "a word holds a blank", word);
    }
    // Every kept line is the next input line whose word is known, in order.
    const auto in = linesOf(dictionary), out = linesOf(kept);
    std::size_t at = 0, knownLines = 0;
    for (const auto line : in) {
        std::vector<std::string> one;
        pronunciationsOfKnownWords(line, [&](std::string_view word) {
            one.emplace_back(word);
            return known(word);
        });
        if (one.size() != 1 || !known(one.front())) continue;
        ++knownLines;
        Fuzz::check(at < out.size() && out[at] == line, "a line of a known word was not kept in its place", line);
        ++at;
    }
    Fuzz::check(at == out.size() && knownLines == out.size(), "a line was kept that the model does not know");
    Fuzz::check(pronunciationsOfKnownWords(kept, known) == kept, "cutting again changed what was kept");
    return 0;
}
