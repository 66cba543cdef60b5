// The test-hole request text, as the user defaults (or anyone editing them) hold it.
//
// Input: the request text. Invariants: parsing never throws; a parsed request writes as three
// integers that parse back to it, with blanks and extra commas around them; a hole it makes lies
// within 0 and the 64-bit limit at 16 samples per millisecond of its offset and length, and none is
// made once the deadline is reached. Arming is left out: every input would grow the process-wide set of
// used texts.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Audio/QaHoleInjector.hpp"

#include <algorithm>
#include <limits>
#include <string>

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = Fuzz::bytesOf(data, size);
    const auto request = Fuzz::mustSucceed("parsing", [&] { return QaHoleInjector::parse(text); });
    if (!request) return 0;

    const auto written = " ,," + std::to_string(request->deadline) + ",," + std::to_string(request->offset) + "," +
                         std::to_string(request->length) + ",\n";
    Fuzz::check(QaHoleInjector::parse(written) == request, "a parsed request does not read back", written);

    const auto before = std::max(request->deadline, std::numeric_limits<std::int64_t>::min() + 1) - 1;
    for (const std::int64_t now : {before, request->deadline}) {
        const auto hole = QaHoleInjector::holeFor(*request, now);
        if (now >= request->deadline) {
            Fuzz::check(!hole, "an expired request makes a hole", text);
            continue;
        }
        std::int64_t endMillis = 0, endSample = 0;
        const bool fits = request->offset >= 0 && request->length >= 1 &&
                          !__builtin_add_overflow(request->offset, request->length, &endMillis) &&
                          !__builtin_mul_overflow(endMillis, std::int64_t{16}, &endSample);
        Fuzz::check(hole.has_value() == fits, "a hole made or refused against its offset, length and range", text);
        if (!hole) continue;
        Fuzz::check(hole->end == endSample, "a hole with another end", text);
        Fuzz::check(hole->start >= 0 && hole->start < hole->end, "a hole out of order", text);
        Fuzz::check(hole->start / 16 == request->offset && hole->start % 16 == 0, "a hole at another offset", text);
        Fuzz::check((hole->end - hole->start) / 16 == request->length, "a hole of another length", text);
    }
    return 0;
}
