/*
 * Checks a self-test that asks a word list about one real and one made-up word and answers with a
 * single line and an exit status. The passing case goes through runProcess, so finding the flag
 * and loading the list are covered together; the failing cases call runOracleProbe through
 * probe(), with a null list or one written to a temporary folder. Status 0 goes with junk=false,
 * status 1 with junk=true.
 */
#include "ScrivetMac/DevModes/OracleProbe.hpp"
#include "ScrivetMac/App/ProcessEntry.hpp"

#include "ScrivetCore/Words/WordOracle.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace scrivet;

namespace {

struct Outcome {
    int status;
    std::string out;
};

Outcome probe(const WordSet* words) {
    std::ostringstream out;
    const int status = runOracleProbe(out, words);
    return {status, out.str()};
}

// The build places the word list beside the test executable, where the oracle looks.
TEST(OracleProbe, PassesWithTheShippedListWhereverTheFlagStands) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--oracle-probe"}, {"--version", "--oracle-probe"}, {"--cli", "take.wav", "--oracle-probe", "--record"}}) {
        std::ostringstream out, err;
        EXPECT_EQ(runProcess(arguments, out, err), 0);
        EXPECT_EQ(out.str(), "oracle real=true junk=false\n");
        EXPECT_TRUE(err.str().empty());
    }
}

TEST(OracleProbe, FailsWhenTheListIsAbsent) {
    testsupport::TemporaryDirectory folder; // holds no bundle
    const auto words = WordOracle::load({folder.path(), folder.path() / "missing"});
    ASSERT_FALSE(words);
    // Without a list both words count as real, so junk=true alone tells an absent list from a
    // working one.
    const Outcome outcome = probe(nullptr);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "oracle real=true junk=true\n");
}

TEST(OracleProbe, FailsWhenTheListAcceptsTheMadeUpWord) {
    testsupport::TemporaryDirectory folder;
    folder.write(std::string(WordOracle::bundleName) + "/english_words.txt", "provide\r\nqzxvjkq\r\n");
    const auto words = WordOracle::load({folder.path()});
    ASSERT_TRUE(words);
    const Outcome outcome = probe(&*words);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "oracle real=true junk=true\n");
}

TEST(OracleProbe, FlagMustMatchExactly) {
    std::ostringstream out, err;
    EXPECT_EQ(runProcess({"--Oracle-Probe"}, out, err), 2);
    EXPECT_TRUE(out.str().empty());
}

} // namespace
