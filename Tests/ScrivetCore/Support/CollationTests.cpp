// The case-insensitive order: letter case ties, accents still count, and a text's sort key orders
// exactly as the comparison does, so a list sorted once by keys needs no collator afterwards.

#include "ScrivetCore/Support/Collation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace scrivet {
namespace {

int sign(int value) { return (value > 0) - (value < 0); }

TEST(CaseInsensitiveOrderTest, IgnoresCaseKeepsAccentsAndItsKeysAgreeWithItsComparison) {
    const Text::CaseInsensitiveOrder order = Text::CaseInsensitiveOrder::shared();
    // (a, b, the sign of the comparison)
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"kubernetes", "Kubernetes", 0},
        {"KUBERNETES", "kubernetes", 0},
        {"alpha", "Beta", -1},
        {"Zoë", "zoe", 1},          // the accent counts after the letters
        {"Zoe", "Zoë", -1},
        {"Äpfel", "Apfel", 1},
        {"Äpfel", "beta", -1},      // but not before them
        {"PostgreSQL 16", "PostgreSQL 9", -1},
        {"", "a", -1},
        {"Łódź", "lodz", 1},
        {"東京", "東京", 0},
        {std::string("a\xFF" "b"), std::string("a\xFF" "b"), 0}, // broken UTF-8 orders like itself
    };
    for (const auto& [a, b, expected] : cases) {
        EXPECT_EQ(sign(order.compare(a, b)), expected) << a << " / " << b;
        EXPECT_EQ(sign(order.sortKey(a).compare(order.sortKey(b))), expected) << "keys of " << a << " / " << b;
    }
}

TEST(CaseInsensitiveOrderTest, ACopySortsAloneLikeTheSharedOne) {
    const Text::CaseInsensitiveOrder copy = Text::CaseInsensitiveOrder::shared();
    EXPECT_EQ(copy.sortKey("Zoë Müller"), Text::CaseInsensitiveOrder::shared().sortKey("ZOË MÜLLER"));
}

} // namespace
} // namespace scrivet
