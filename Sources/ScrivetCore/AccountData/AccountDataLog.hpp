#pragma once
// The logger of the account data: the REST client, the table codecs and the realtime channel.

#include "ScrivetCore/Support/Log.hpp"

namespace scrivet {

inline const Log& accountDataLog() {
    static const Log log("com.scrivet.core", "sync");
    return log;
}

} // namespace scrivet
