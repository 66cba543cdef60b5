#pragma once
// The developer mode "--oracle-probe": checks that the English word list is in place.

#include <iosfwd>

namespace scrivet {

class WordSet;

// Asks the oracle about the known word "provide" and the made-up "qzxvjkq" over `words` (null:
// the list is absent), prints "oracle real=<bool> junk=<bool>" and returns 0 only when the known
// word is real and the made-up one is not, else 1.
int runOracleProbe(std::ostream& out, const WordSet* words);

// The same over the process-wide word list.
int runOracleProbe(std::ostream& out);

} // namespace scrivet
