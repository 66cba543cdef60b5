#pragma once
// Short English labels for when something happened: relative while recent ("3 minutes ago"),
// absolute after an hour ("Mar 4, 2:05 PM", with the year when it is not the current one). Fixed
// locale "en_US_POSIX", Gregorian calendar, the system's time zone.
//
// Thread safety: both operations may be called from any thread; the two formatters are made once
// and used under a lock.

#include "ScrivetCore/Support/Date.hpp"

#include <string>

namespace scrivet {

struct SlateTimestamp {
    static std::string label(Date date, Date now);
    static std::string absolute(Date date, Date relativeTo);
};

} // namespace scrivet
