#pragma once
// Fixed English word sets: common words, contractions and stopwords. Each set is built once, on
// first use, and only read afterwards; every function may be called from any thread.

#include "ScrivetCore/Words/WordSet.hpp"

#include <string_view>

namespace scrivet::CommonWords {

// 9,974 frequent English words (letters a–z only, two letters or more), lower case.
const WordSet& all();
// 65 contractions written with the straight apostrophe, lower case.
const WordSet& contractions();
// 119 English function words, lower case.
const WordSet& stopwords();

// Each query trims white space and newlines at both ends and lower-cases the word; nothing else
// (punctuation is not stripped).

// In `all`; false for an empty word and for any word holding a space.
bool isCommon(std::string_view word);
// Common, or a contraction.
bool isCommonOrContraction(std::string_view word);
// A stopword, or a contraction.
bool isStopword(std::string_view word);

} // namespace scrivet::CommonWords
