#pragma once
// The take pipeline.

#include <span>
#include <string>
#include <string_view>

namespace scrivet {

struct DictationPipeline {
    // Language tests on a code compared in its normal form: trimmed, lower-cased, "_" → "-".
    static bool isEnglishLang(std::string_view code);
    static bool isCJK(std::string_view code);
    // Whether a selection holds the code (any English-like entry stands for an English-like code).
    static bool setContains(std::span<const std::string> set, std::string_view code);
    // "en" when any entry is English-like, else the first entry unchanged; "en" for an empty set.
    static std::string setPrimary(std::span<const std::string> set);
};

} // namespace scrivet
