/*
 * Asks the word oracle about one word it must accept and one it must reject, so a list that
 * accepts everything fails just like one that accepts nothing.
 */
#include "ScrivetMac/DevModes/OracleProbe.hpp"

#include "ScrivetCore/Words/WordOracle.hpp"

#include <ostream>

namespace scrivet {

int runOracleProbe(std::ostream& out, const WordSet* words) {
    const bool real = WordOracle::isRealWord("provide", words);
    const bool junk = WordOracle::isRealWord("qzxvjkq", words);
    out << "oracle real=" << (real ? "true" : "false") << " junk=" << (junk ? "true" : "false") << '\n';
    return real && !junk ? 0 : 1;
}

int runOracleProbe(std::ostream& out) {
    return runOracleProbe(out, WordOracle::words());
}

} // namespace scrivet
