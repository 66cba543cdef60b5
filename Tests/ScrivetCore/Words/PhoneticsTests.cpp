#include "ScrivetCore/Words/Phonetics.hpp"

#include <gtest/gtest.h>

using namespace scrivet;

namespace {

struct CodeCase {
    std::string word;
    std::string primary;
    std::string alternate;
};

TEST(PhoneticsDoubleMetaphone, CodesAsThePublishedAlgorithmWithOurDifferences) {
    const std::vector<CodeCase> cases{
        // Input handling.
        {"", "", ""},
        {"123", "", ""},
        {"-", "", ""},
        {"x", "S", "S"},
        {"SMITH", "SM0", "XMT"},
        {"smith", "SM0", "XMT"},
        {"Smith!", "SM0", "XMT"},
        {"na\u00EFve", "NF", "NF"}, // accented letters are deleted: coded as NAVE
        {"nave", "NF", "NF"},
        {"O'Brien", "APRN", "APRN"},
        {"Stra\u00DFe", "STRS", "STRS"}, // ß upper-cases to SS
        {"J\u030Cohn", "JN", "AN"},      // the combining caron is deleted
        // Examples of the published algorithm.
        {"Michael", "MKL", "MXL"},
        {"Thomas", "TMS", "TMS"},
        {"Xavier", "SF", "SFR"},
        {"Caesar", "SSR", "SSR"},
        {"Jose", "HS", "HS"},
        {"Edge", "AJ", "AJ"},
        {"Edgar", "ATKR", "ATKR"},
        {"Thumb", "0M", "TM"},
        {"Accident", "AKSTNT", "AKSTNT"},
        {"Bacchus", "PKS", "PKS"},
        {"Bellocchio", "PLX", "PLX"},
        {"Focaccia", "FKX", "FKX"},
        {"Chianti", "KNT", "KNT"},
        {"Chemistry", "KMSTR", "KMSTR"},
        {"Orchestra", "ARKSTR", "ARKSTR"},
        {"Bach", "PK", "PK"},
        {"Loch", "LK", "LK"}, // the blank in the letter list after CH matches past the end
        {"McHugh", "MK", "MK"},
        {"Czerny", "SRN", "XRN"},
        {"Wasserman", "ASRMN", "FSRMN"},
        {"Arnow", "ARN", "ARNF"},
        {"Filipowicz", "FLPTS", "FLPFX"},
        {"Breaux", "PR", "PR"},
        {"Zhao", "J", "J"},
        {"Tagliaro", "TKLR", "TLR"},
        {"Cagney", "KKN", "KKN"},
        {"Laugh", "LF", "LF"},
        {"Hugh", "H", "H"},
        {"School", "SKL", "SKL"},
        {"Schermerhorn", "XRMRRN", "SKRMRRN"},
        {"Island", "ALNT", "ALNT"},
        {"Sugar", "XKR", "SKR"},
        {"Gallegos", "KLKS", "KKS"},
        {"Cabrillo", "KPRL", "KPR"},
        {"Hochmeier", "HKMR", "HKMR"},
        {"Resnais", "RSN", "RSNS"},
        {"Campbell", "KMPL", "KMPL"},
        {"Knight", "NT", "NT"},
        {"Wright", "RT", "RT"},
        {"Smith", "SM0", "XMT"},
        // The listed differences from the published algorithm.
        {"Richard", "RXRT", "RXRT"},      // inner CH: no alternate K
        {"Psychology", "SXLJ", "SXLK"},   // inner CH after a consonant: X in both keys
        {"Schmidt", "XMT", "XMT"},        // initial SCH: no alternate S
        {"Schneider", "XNTR", "XNTR"},
        {"patio", "PX", "PX"},            // TIO codes X
        {"Rogier", "RJ", "RKR"},          // the -IER ending is an ordinary soft G
        {"Jjones", "JJNS", "AJNS"},       // an initial J continues at the second letter
        {"Witz", "ATS", "FTS"},           // an initial W before a vowel: the WITZ rule is not tried
        {"Whitney", "ATN", "ATN"},        // an initial WH
        // Keys stop at 8 characters.
        {"Internationalization", "ANTRNXNL", "ANTRNXNL"},
        {"Characteristically", "KRKTRSTK", "KRKTRSTK"},
    };
    for (const CodeCase& c : cases) {
        const Phonetics::Keys keys = Phonetics::doubleMetaphone(c.word);
        EXPECT_EQ(keys.primary, c.primary) << c.word;
        EXPECT_EQ(keys.alternate, c.alternate) << c.word;
    }
}

struct DistanceCase {
    std::string a;
    std::string b;
    int distance;
};

TEST(PhoneticsLevenshtein, CountsUserPerceivedCharacterEdits) {
    const std::vector<DistanceCase> cases{
        {"saturday", "sunday", 3},
        {"sunday", "saturday", 3},
        {"Kitten", "kitten", 1}, // case counts
        {"", "abc", 3},
        {"abc", "", 3},
        {"", "", 0},
        {"ab", "ba", 2}, // no transposition
        {"caf\u00E9", "cafe\u0301", 0}, // canonically equivalent characters are equal
        {"\u212A", "K", 0},             // the Kelvin sign is canonically a K
        {"cafe\u0301", "cafe", 1},      // e with its accent is one character
        {"\U0001F44D\U0001F3FD", "", 1},
        {"a\r\nb", "ab", 1},            // CR LF is one character
        {"\u00FCber", "uber", 1},
    };
    for (const DistanceCase& c : cases) EXPECT_EQ(Phonetics::levenshtein(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

TEST(PhoneticsSimilarity, IsOneMinusDistanceOverLongerLengthIgnoringCase) {
    EXPECT_DOUBLE_EQ(Phonetics::similarity("Kitten", "kitten"), 1.0);
    EXPECT_DOUBLE_EQ(Phonetics::similarity("", ""), 1.0);
    EXPECT_DOUBLE_EQ(Phonetics::similarity("abc", ""), 0.0);
    EXPECT_DOUBLE_EQ(Phonetics::similarity("Saturday", "sunday"), 1.0 - 3.0 / 8.0);
    EXPECT_DOUBLE_EQ(Phonetics::similarity("\u00C9COLE", "e\u0301cole"), 1.0); // Unicode case and canonical forms
    EXPECT_DOUBLE_EQ(Phonetics::similarity("cafe\u0301", "cafx"), 0.75);      // lengths in characters, not bytes
}

TEST(PhoneticsNearness, ComparesPrimaryKeysOnly) {
    EXPECT_TRUE(Phonetics::phoneticallyNear("Smith", "Smyth"));   // equal keys
    EXPECT_TRUE(Phonetics::phoneticallyNear("Thomas", "Tom"));    // TMS begins with TM
    EXPECT_TRUE(Phonetics::phoneticallyNear("Tom", "Thomas"));
    EXPECT_TRUE(Phonetics::phoneticallyNear("Bob", "Rob"));       // PP and RP: one edit
    EXPECT_FALSE(Phonetics::phoneticallyNear("Smith", "Schmidt")); // SM0 and XMT, though the alternates share XMT
    EXPECT_FALSE(Phonetics::phoneticallyNear("Smith", "123"));    // empty key
    EXPECT_FALSE(Phonetics::phoneticallyNear("123", "456"));
    EXPECT_FALSE(Phonetics::phoneticallyNear("Bob", "Robert"));   // PP and RPRT
}

} // namespace
