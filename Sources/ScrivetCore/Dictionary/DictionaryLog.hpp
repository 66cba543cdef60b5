#pragma once
// The logger of the dictionary's files.

#include "ScrivetCore/Support/Log.hpp"

namespace scrivet {

inline const Log& dictionaryLog() {
    static const Log log("com.scrivet.core", "dictionary");
    return log;
}

} // namespace scrivet
