// The Slate's search key and title cut against Unicode's own conformance files (Debian unicode-data):
// every canonically equivalent form of NormalizationTest.txt has one search key, and the user-perceived
// characters a title is cut into are those of GraphemeBreakTest.txt.

#include "ScrivetCore/Slate/SlateText.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include "Support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace scrivet {
namespace {

// "0044 0307" as UTF-8.
std::string fromHex(const std::string& field) {
    // Extraction splits on runs of whitespace, so a field that is empty or all spaces gives an
    // empty text. Each word is read in base 16: "0044 0307" appends U+0044, then U+0307.
    // std::stoul throws on a word with no leading hex digits.
    std::istringstream words(field);
    std::string word, text;
    while (words >> word) Text::appendCodePoint(text, static_cast<char32_t>(std::stoul(word, nullptr, 16)));
    return text;
}

// Empty fields between separators are kept, but getline yields nothing after a trailing one:
// "a;;b;" gives "a", "" and "b".
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    return fields;
}

TEST(SlateUnicodeConformance, EveryCanonicallyEquivalentFormHasOneSearchKey) {
    const char* file = "/usr/share/unicode/NormalizationTest.txt.bz2";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is absent (Debian package unicode-data)";
    const auto run = testsupport::runCommand(std::string("bzcat ") + file);
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::size_t checked = 0, failures = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '@') continue;
        // Without a '#', find returns npos and substr takes the whole line.
        const auto columns = split(line.substr(0, line.find('#')), ';');
        if (columns.size() < 5) continue;
        std::vector<std::string> forms;
        for (std::size_t i = 0; i < 5; ++i) forms.push_back(fromHex(columns[i]));
        // c1, c2 and c3 are canonically equivalent; so are c4 and c5.
        const auto key = SlateText::searchKey(forms[0]);
        const bool same = SlateText::searchKey(forms[1]) == key && SlateText::searchKey(forms[2]) == key &&
                          SlateText::searchKey(forms[3]) == SlateText::searchKey(forms[4]);
        // The counter rises for each failing row, but only the first ten are printed, so a broken
        // key does not flood the log.
        if (!same && ++failures <= 10) ADD_FAILURE() << "forms of one text search apart: " << line;
        ++checked;
    }
    // Guards against passing on a file of which hardly a row was parsed: zero failures would then
    // prove nothing.
    EXPECT_GT(checked, 10000u);
    EXPECT_EQ(failures, 0u);
}

TEST(SlateUnicodeConformance, TitlesAreCutIntoTheUserPerceivedCharactersOfUnicode) {
    std::ifstream file("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
    if (!file) GTEST_SKIP() << "GraphemeBreakTest.txt is absent (Debian package unicode-data)";
    std::string line;
    std::size_t checked = 0;
    while (std::getline(file, line)) {
        const auto rule = line.substr(0, line.find('#'));
        // A comment line begins with '#', so its rule is empty and has no break mark to find.
        if (rule.find("÷") == std::string::npos) continue;
        // "÷ 0020 × 0308 ÷ 0020 ÷": the clusters between the breaks.
        std::vector<std::string> clusters;
        std::string current;
        std::istringstream words(rule);
        std::string word;
        while (words >> word) {
            if (word == "÷") {
                // A rule opens with a break while current is still empty; the check keeps that one
                // from adding an empty cluster. A × changes nothing, so the code points around it
                // stay together: the example above gives U+0020 U+0308, then U+0020.
                if (!current.empty()) clusters.push_back(current);
                current.clear();
            } else if (word != "×") {
                Text::appendCodePoint(current, static_cast<char32_t>(std::stoul(word, nullptr, 16)));
            }
        }
        std::string text;
        for (const auto& cluster : clusters) text += cluster;
        const auto cut = Text::graphemes(text);
        ASSERT_EQ(std::vector<std::string>(cut.begin(), cut.end()), clusters) << line;
        // The title's cut after n clusters is the file's first n clusters.
        std::string prefix;
        // The range includes both ends: n = 0 expects an empty prefix and n = size the whole text.
        // The prefix grows after the check, so it holds exactly n clusters when compared.
        for (std::size_t n = 0; n <= clusters.size(); ++n) {
            EXPECT_EQ(Text::graphemePrefix(text, n), prefix) << n << " clusters of " << line;
            if (n < clusters.size()) prefix += clusters[n];
        }
        ++checked;
    }
    EXPECT_GT(checked, 500u);
}

} // namespace
} // namespace scrivet
