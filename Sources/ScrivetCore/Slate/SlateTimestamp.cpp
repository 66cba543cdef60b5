/*
 * Words the age of a moment as a short English label. Under an hour the text comes from the
 * elapsed seconds alone; from an hour on it goes through one process-wide pair of ICU formatters,
 * chosen by whether both moments fall in the same year. The year lookup sets the time of a shared
 * calendar, so it runs under the same lock as the formatting.
 */
#include "ScrivetCore/Slate/SlateTimestamp.hpp"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

namespace scrivet {

namespace {

UDate toUDate(Date date) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// The two formatters and the calendar that compares years, made on first use for the process.
class Formatters {
public:
    static Formatters& shared() {
        static Formatters formatters;
        return formatters;
    }

    std::string absolute(Date date, Date relativeTo) {
        const std::lock_guard lock(mutex_);
        const UDate d = toUDate(date);
        const bool sameYear = yearOf(d) == yearOf(toUDate(relativeTo));
        icu::UnicodeString out;
        (sameYear ? sameYear_ : otherYear_)->format(d, out);
        std::string utf8;
        out.toUTF8String(utf8);
        return utf8;
    }

private:
    Formatters() {
        const icu::Locale posix("en_US_POSIX");
        UErrorCode status = U_ZERO_ERROR;
        // The system zone is read once, here, and reaches both formatters through the clones
        // below, so the year comparison and the printed text agree on where a year begins.
        calendar_ = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createDefault(), posix, status);
        sameYear_ = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("MMM d, h:mm a"), posix, status);
        otherYear_ = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("MMM d, yyyy, h:mm a"), posix, status);
        // The formatters read dates in the Gregorian calendar, whatever the locale's own.
        sameYear_->adoptCalendar(calendar_->clone());
        // A formatter takes ownership of the calendar it adopts, hence a separate clone for each.
        otherYear_->adoptCalendar(calendar_->clone());
    }

    int yearOf(UDate date) {
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(date, status);
        const int year = calendar_->get(UCAL_EXTENDED_YEAR, status);
        return U_SUCCESS(status) ? year : 0;
    }

    std::mutex mutex_;
    std::unique_ptr<icu::Calendar> calendar_;
    std::unique_ptr<icu::SimpleDateFormat> sameYear_;
    std::unique_ptr<icu::SimpleDateFormat> otherYear_;
};

} // namespace

std::string SlateTimestamp::label(Date date, Date now) {
    const double seconds = std::chrono::duration<double>(now - date).count();
    // A date later than now gives negative seconds and ends here too.
    if (seconds < 60) return "less than a minute ago";
    if (seconds < 3600) {
        // Whole minutes, rounded down: 119 seconds give 1 and the singular form, 3599 give 59.
        const auto minutes = static_cast<long long>(std::trunc(seconds / 60));
        if (minutes == 1) return "1 minute ago";
        return std::to_string(minutes) + " minutes ago";
    }
    return absolute(date, now);
}

std::string SlateTimestamp::absolute(Date date, Date relativeTo) { return Formatters::shared().absolute(date, relativeTo); }

} // namespace scrivet
