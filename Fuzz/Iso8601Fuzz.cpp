// The one ISO-8601 reader and its two written forms.
//
// Invariants: a text is read as a date or refused (never a throw); a date that was read writes out in
// both forms (whole seconds, milliseconds) and reads back as itself cut to that precision, and the
// written text is the canonical one (writing the date read back gives the same text). The input's
// first eight bytes, as a count of nanoseconds, also go through write-then-read.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Support/Json.hpp"

#include <chrono>
#include <cstring>

using namespace scrivet;

namespace {

void checkWrittenForms(Date date) {
    using namespace std::chrono;
    const auto whole = Iso8601::format(date);
    const auto wholeRead = Iso8601::parse(whole);
    Fuzz::check(wholeRead && *wholeRead == floor<seconds>(date), "a date written with whole seconds reads back as another", whole);
    Fuzz::check(Iso8601::format(*wholeRead) == whole, "the whole-second form is not stable", whole);
    const auto fractional = Iso8601::formatFractional(date);
    const auto fractionalRead = Iso8601::parse(fractional);
    Fuzz::check(fractionalRead && *fractionalRead == floor<milliseconds>(date),
                "a date written with milliseconds reads back as another", fractional);
    Fuzz::check(Iso8601::formatFractional(*fractionalRead) == fractional, "the millisecond form is not stable", fractional);
    Fuzz::check(whole.size() == 20 && fractional.size() == 24, "a written date is not of the fixed width", fractional);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = Fuzz::bytesOf(data, size);
    const auto date = Fuzz::mustSucceed("reading a date threw", [&] { return Iso8601::parse(text); });
    if (date) checkWrittenForms(*date);

    if (size >= sizeof(std::int64_t)) {
        std::int64_t nanos = 0;
        std::memcpy(&nanos, data, sizeof nanos);
        const Date any{std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanos))};
        // Dates before 1677-09-21T00:12:44Z have no whole second within the date's range.
        if (std::chrono::floor<std::chrono::seconds>(any) >= std::chrono::ceil<std::chrono::seconds>(Date::min()))
            checkWrittenForms(any);
    }
    return 0;
}
