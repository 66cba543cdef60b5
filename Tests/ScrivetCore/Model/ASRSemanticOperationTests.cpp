/*
 * Checks the slash-separated strings that name an ASR operation, such as "chunk/3/biased", and the
 * two pieces that may follow: a recipe coordinate and then a manual-retry generation. Builders add
 * or replace these pieces and parsers take them off again, so the tests work from both sides and
 * also cover input that must be refused. Recovery reads such strings to choose between the "short"
 * and "fallback" namespaces. The registry ties a coordinate to a namespace, and later resolves a
 * plain kind into one that carries it.
 */
#include "ScrivetCore/Model/ASRSemanticOperation.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace scrivet {
namespace {

namespace Op = ASRSemanticOperation;

TEST(ASRSemanticOperationTest, CoordinatesWriteAndReadBack) {
    struct Case {
        ASRRecipeCoordinate coordinate;
        std::string text;
    };
    // An absent field is written as x, which keeps it distinct from a zero: p0 and px are
    // different coordinates. 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value,
    // and has to survive both directions.
    const std::vector<Case> cases = {
        {{2, 7, std::nullopt, 16000, 32000}, "recipe-v2-p7-cx-s16000-n32000"},
        {{1, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "recipe-v1-px-cx-sx-nx"},
        {{3, 0, 0, 0, 1}, "recipe-v3-p0-c0-s0-n1"},
        {{9, 18446744073709551615ULL, 12, std::nullopt, std::nullopt}, "recipe-v9-p18446744073709551615-c12-sx-nx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.coordinate.text(), c.text);
        EXPECT_EQ(Op::decodedCoordinateComponent(c.text), c.coordinate) << c.text;
    }
}

// Start and count belong together and the count is at least 1; the first number is also at least
// 1, and the third may not be negative. Writing and reading enforce the same rules.
TEST(ASRSemanticOperationTest, InvalidCoordinatesAreNeitherWrittenNorRead) {
    const std::vector<ASRRecipeCoordinate> invalid = {
        {1, std::nullopt, std::nullopt, 5, std::nullopt}, // start without count
        {1, std::nullopt, std::nullopt, 5, 0},            // count 0
        {0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {1, std::nullopt, -1, std::nullopt, std::nullopt},
        {1, std::nullopt, std::nullopt, std::nullopt, 4}, // count without start
    };
    for (const auto& c : invalid) {
        EXPECT_EQ(c.text(), std::nullopt);
        // An invalid coordinate makes the whole call fail; the kind does not come back without its
        // coordinate, which could pass for success.
        EXPECT_EQ(Op::withRecipeCoordinate("short/biased", c), std::nullopt);
    }
    // The piece must match from end to end, so a missing field, a prefix or a trailing dash is
    // refused. An oversized first number is refused outright. In the last string the oversized
    // count reads as absent, which leaves a start without a count and so breaks the pairing rule.
    for (std::string piece : {"recipe-v1-px-cx-s5-nx", "recipe-v1-px-cx-s5-n0", "recipe-v0-px-cx-sx-nx",
                              "recipe-v1-px-c-1-sx-nx", "recipe-v1-px-cx-sx-n4", "recipe-v1-px-cx-sx", "xrecipe-v1-px-cx-sx-nx",
                              "recipe-v1-px-cx-sx-nx-", "recipe-v99999999999999999999-px-cx-sx-nx",
                              "recipe-v1-px-cx-s1-n99999999999999999999"})
        EXPECT_EQ(Op::decodedCoordinateComponent(piece), std::nullopt) << piece;
    // Leading zeros read; too-large optional fields read as absent.
    EXPECT_EQ(Op::decodedCoordinateComponent("recipe-v01-p007-cx-sx-nx"),
              (ASRRecipeCoordinate{1, 7, std::nullopt, std::nullopt, std::nullopt}));
    // This field has no partner, so dropping it still leaves a valid coordinate.
    EXPECT_EQ(Op::decodedCoordinateComponent("recipe-v1-p99999999999999999999-cx-sx-nx"),
              (ASRRecipeCoordinate{1, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ASRSemanticOperationTest, BuildersPlaceTheCoordinateBeforeTheManualRetryPiece) {
    EXPECT_EQ(Op::take("short", "biased"), "short/biased");
    EXPECT_EQ(Op::chunk(3, "unbiased"), "chunk/3/unbiased");
    EXPECT_EQ(Op::promptDrop("chunk/3/unbiased"), "chunk/3/unbiased/prompt-drop");
    const ASRRecipeCoordinate c{2, 7, std::nullopt, 16000, 32000};
    EXPECT_EQ(Op::withRecipeCoordinate("chunk/3/biased", c), "chunk/3/biased/recipe-v2-p7-cx-s16000-n32000");
    // A coordinate already present is replaced, not followed by a second one, and the manual-retry
    // piece stays last.
    EXPECT_EQ(Op::withRecipeCoordinate("chunk/3/biased/recipe-v1-px-cx-sx-nx/manual-retry-2", c),
              "chunk/3/biased/recipe-v2-p7-cx-s16000-n32000/manual-retry-2");
    // 120 bytes plus a slash and a 29-byte coordinate make 150. The result is refused, not
    // shortened, since a cut name could stand for another operation.
    EXPECT_EQ(Op::withRecipeCoordinate(std::string(120, 'a'), c), std::nullopt) << "over 128 bytes";
    EXPECT_EQ(Op::manualRetryGenerationFrom("short/biased/manual-retry-1", 2), "short/biased/manual-retry-2");
    EXPECT_EQ(Op::manualRetryGenerationFrom("short/biased", 1), "short/biased/manual-retry-1");
    // Generation 0 means a kind without a retry piece, so it cannot be written as one.
    EXPECT_EQ(Op::manualRetryGenerationFrom("short/biased/manual-retry-1", 0), std::nullopt);
    // "manual-retry-x" has no number and is therefore an ordinary piece: it stays, and the real
    // retry piece is added after it.
    EXPECT_EQ(Op::manualRetryGenerationFrom("short/biased/manual-retry-x", 1), "short/biased/manual-retry-x/manual-retry-1");
    EXPECT_EQ(Op::manualRetryGenerationFrom("bad kind", 1), std::nullopt);
}

TEST(ASRSemanticOperationTest, ParsersReadChunkNumbersGenerationsAndBases) {
    EXPECT_EQ(Op::chunkSequence(std::string("chunk/12/unbiased")), 12);
    EXPECT_EQ(Op::chunkSequence(std::string("chunk/+4/biased")), 4);
    // A sequence is read only from "chunk", a non-negative number and a further piece. "chunk/12"
    // lacks that last piece, and the empty number in "chunk//biased" is not skipped over.
    for (std::string kind : {"chunk/12", "chunks/1/biased", "chunk/-1/biased", "chunk//biased", "short/biased", ""})
        EXPECT_EQ(Op::chunkSequence(kind), std::nullopt) << kind;
    EXPECT_EQ(Op::chunkSequence(std::nullopt), std::nullopt);

    EXPECT_EQ(Op::manualRetryGeneration("short/biased"), 0);
    EXPECT_EQ(Op::manualRetryGeneration("short/biased/manual-retry-3"), 3);
    EXPECT_EQ(Op::manualRetryGeneration("short/biased/manual-retry-3/"), 3) << "empty pieces dropped";
    EXPECT_EQ(Op::manualRetryGeneration("short/biased/manual-retry-"), 0);
    EXPECT_EQ(Op::manualRetryBase("short/biased"), "short/biased");
    EXPECT_EQ(Op::manualRetryBase("short/biased/manual-retry-3"), "short/biased");
    // recipeBase removes both the retry piece and the coordinate, while manualRetryBase above
    // removes the retry piece.
    EXPECT_EQ(Op::recipeBase("chunk/3/biased/recipe-v1-px-cx-sx-nx/manual-retry-2"), "chunk/3/biased");
    EXPECT_EQ(Op::recipeCoordinate("chunk/3/biased/recipe-v1-px-cx-sx-nx/manual-retry-2"),
              (ASRRecipeCoordinate{1, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(Op::recipeCoordinate("chunk/3/biased"), std::nullopt);
}

TEST(ASRSemanticOperationTest, RecoveryPicksTheWholeFileNamespace) {
    // The highest manual-retry generation decides: fallback at 1 beats short at 0. Chunk kinds
    // name no whole-file namespace and are passed over, so the next list gets its turn. With
    // nothing to go on the answer is "short".
    EXPECT_EQ(Op::recoveryWholeFileNamespace({"short/biased", "fallback/unbiased/manual-retry-1"}, {}, {}), "fallback");
    EXPECT_EQ(Op::recoveryWholeFileNamespace({"fallback/a", "short/b"}, {}, {}), "fallback") << "earliest on a tie";
    EXPECT_EQ(Op::recoveryWholeFileNamespace({"chunk/1/biased"}, {"short/biased/manual-retry-2", "fallback/x/manual-retry-1"}, {}),
              "short");
    EXPECT_EQ(Op::recoveryWholeFileNamespace({}, {}, {"chunk/1/biased", "fallback/unbiased"}), "fallback");
    EXPECT_EQ(Op::recoveryWholeFileNamespace({}, {}, {}), "short");
    // A replan is needed when no listed kind belongs to the given namespace. The leading slash in
    // the second list makes only an empty piece, so "/short/biased" still counts as short.
    EXPECT_TRUE(Op::recoveryConflictNeedsReplan("short", {"chunk/1/biased", "fallback/unbiased"}));
    EXPECT_FALSE(Op::recoveryConflictNeedsReplan("short", {"chunk/1/biased", "/short/biased"}));
}

TEST(ASRSemanticOperationTest, TheRegistryKeepsTheFirstCoordinateAndResolvesTheLongestNamespace) {
    ASRRecipeCoordinateRegistry registry;
    const ASRRecipeCoordinate first{1, std::nullopt, std::nullopt, 0, 16000};
    const ASRRecipeCoordinate other{2, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_TRUE(registry.registerCoordinate("chunk/3", first));
    // Repeating the same coordinate succeeds, so a caller may register again; a different one is
    // refused and the first stays in force.
    EXPECT_TRUE(registry.registerCoordinate("chunk/3", first));
    EXPECT_FALSE(registry.registerCoordinate("chunk/3", other));
    // "chunk/30" begins with the text "chunk/3", so this catches matching by characters instead of
    // whole pieces. The wider "chunk" is registered last and must still lose to the longer names.
    EXPECT_TRUE(registry.registerCoordinate("chunk/30", other));
    EXPECT_TRUE(registry.registerCoordinate("chunk", other));
    EXPECT_EQ(registry.resolve("chunk/3/biased"), "chunk/3/biased/recipe-v1-px-cx-s0-n16000");
    EXPECT_EQ(registry.resolve("chunk/30/biased"), "chunk/30/biased/recipe-v2-px-cx-sx-nx");
    EXPECT_EQ(registry.resolve("short/biased"), "short/biased");
}

TEST(ASRSemanticOperationTest, TheRegistryTakesConcurrentRegistrationsOnce) {
    ASRRecipeCoordinateRegistry registry;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    // Numbers 1 to 8 are each valid alone but differ from one another, so seven refusals can come
    // only from the conflict. i is captured by value because the loop goes on changing it while
    // threads run.
    for (int i = 1; i <= 8; ++i)
        threads.emplace_back([&, i] {
            if (registry.registerCoordinate("short", {i, std::nullopt, std::nullopt, std::nullopt, std::nullopt})) ++accepted;
        });
    // Joining comes before the check, so the total is final, and before the registry and counter
    // that the threads use by reference are destroyed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted, 1);
}

} // namespace
} // namespace scrivet
