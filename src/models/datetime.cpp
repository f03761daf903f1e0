/*
 * Converts between dates, amounts and their text forms. A DateTime counts milliseconds from
 * 1970-01-01 of a plain calendar reading, with no time zone attached: the zone is applied once,
 * when LocalTime reads the system clock, and FromCivil and ToCivil are pure arithmetic after that.
 * Current time comes through ClockNow, whose source can be replaced under a mutex. Amounts have a
 * lenient reader that answers 0 for bad text and a strict one that CheckAmount builds on to give
 * the user a reason.
 */
#include "models/datetime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kivora {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end.
    y -= m <= 2;
    // Eras are blocks of 400 years, 146097 days each. Division truncates toward zero, so negative
    // years are shifted by 399 to round down: year -1 gives era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0. 153 days is the length of five months from March, and
    // the formula spreads the 30s and 31s: 5 March gives 2 / 5 + 5 - 1 = 4.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the distance from 1 March of year 0 to 1970-01-01. For that day the era is 4 and
    // doe is 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters only on the final day
    // of an era: for doe 146096 it keeps the result at 399 instead of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 0 to 9 are March to December, and 10 and 11 are January and
    // February of the next calendar year, which the year line adds back.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

bool IsLeap(int y)
{
    // 2000 is a leap year, 1900 is not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table.
int DaysInMonth(int y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Guards clockSource, which may be replaced while another thread asks for the time.
std::mutex clockMutex;
ClockSource clockSource;

// The local calendar reading of `t` (the system's time zone).
std::tm LocalTime(std::chrono::system_clock::time_point t)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
#ifdef _WIN32
    // Both branches fill a caller's buffer, unlike std::localtime with its shared one; the Windows
    // function takes its arguments the other way round.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

std::tm LocalNow()
{
    return LocalTime(ClockNow());
}

} // namespace

DateTime DateTime::FromCivil(int year, int month, int day, int hour, int minute, int second)
{
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return DateTime{((days * 24 + hour) * 60 + minute) * 60'000LL + second * 1000LL};
}

DateTime::Civil DateTime::ToCivil() const
{
    std::int64_t seconds = ms / 1000;
    // Division rounds toward zero, so times before 1970 need one step down. For ms = -1 the
    // seconds become -1, then the day -1 with 86399 seconds left: 31-12-1969 23:59:59.
    if (ms % 1000 < 0)
        --seconds;
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    Civil c{};
    CivilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    return c;
}

// An empty source brings back the system clock.
void SetClockForTesting(ClockSource source)
{
    std::lock_guard lock(clockMutex);
    clockSource = std::move(source);
}

std::chrono::system_clock::time_point ClockNow()
{
    std::lock_guard lock(clockMutex);
    // The source runs with the lock held, so it must not call ClockNow or SetClockForTesting
    // itself.
    return clockSource ? clockSource() : std::chrono::system_clock::now();
}

// Stores the local wall-clock reading as if it had no zone, so ToCivil gives the same hour back
// wherever it runs. Fractions of a second are dropped.
DateTime NowStamp()
{
    const std::tm local = LocalNow();
    return DateTime::FromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                               local.tm_sec);
}

// The same dd-mm-yyyy form that ParsePaymentDate accepts.
std::string TodayText()
{
    const std::tm local = LocalNow();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return buf;
}

// Checks go from shape to digits to calendar to year range, each with its own message where that
// helps. "5-3-2024" fails on length, "29-02-2023" as no such day, while "29-02-2024" is a real
// date.
std::expected<DateTime, std::string> ParsePaymentDate(std::string_view text)
{
    if (text.empty())
        return std::unexpected(std::string("no date entered: type the date as dd-mm-yyyy, for example 05-03-2024"));
    const auto fail = [&] {
        return std::unexpected("invalid date \"" + std::string(text) +
                               "\": expected dd-mm-yyyy, for example 05-03-2024");
    };
    // The length is tested first, which keeps every index below within the text.
    if (text.size() != 10 || text[2] != '-' || text[5] != '-')
        return fail();
    for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return fail();
    const auto number = [&](std::size_t from, std::size_t len) {
        int v = 0;
        for (std::size_t i = from; i < from + len; ++i)
            v = v * 10 + (text[i] - '0');
        return v;
    };
    const int day = number(0, 2), month = number(3, 2), year = number(6, 4);
    // The month is checked before DaysInMonth is called, because that function needs a valid one.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::unexpected("invalid date \"" + std::string(text) + "\": no such day");
    if (year < kFirstYear || year > kLastYear)
        return std::unexpected("invalid date \"" + std::string(text) + "\": dates from 01-01-" +
                               std::to_string(kFirstYear) + " to 31-12-" + std::to_string(kLastYear) + " only");
    return DateTime::FromCivil(year, month, day);
}

// Any text that is not wholly a number gives 0, so a caller cannot tell it from a typed zero.
// Exponents are read, "1e3" being 1000, but commas are not: "1,000" gives 0.
double ParseAmount(std::string_view text)
{
    // from_chars does not accept a leading plus, so it is taken off here.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return 0; // "+-5": one sign only
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return 0;
    return value;
}

// Negative amounts pass, and the upper limit applies to their size without the sign.
std::expected<double, std::string> CheckAmount(std::string_view text)
{
    const std::optional<double> amount = ReadAmount(text);
    if (!amount || *amount == 0)
        return std::unexpected(std::string("Amount must be a number other than 0, such as 1,000 or 1250.50"));
    if (const std::size_t point = text.find('.'); point != std::string_view::npos) {
        std::size_t decimals = 0;
        // Counts the digits as typed, so "10.500" is refused although its value has one decimal.
        // ReadAmount has already accepted the text, so only trailing blanks can follow.
        for (std::size_t i = point + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            ++decimals;
        if (decimals > 2)
            return std::unexpected(std::string("Amount has more than two decimals: shillings and cents only, such as "
                                               "1250.50"));
    }
    if (std::fabs(*amount) > kMaxAmount)
        return std::unexpected(std::string("Amount is above the largest this program takes, 1,000,000,000,000"));
    return *amount;
}

// Rebuilds the number without commas in `plain`, then checks its characters and converts it. "
// -1,250.50 " becomes "-1250.50", while "12,34", "1e5" and "+-5" give nothing.
std::optional<double> ReadAmount(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    std::string plain;
    plain.reserve(text.size());
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        plain.push_back(digits.front());
        digits.remove_prefix(1);
    }
    const std::size_t point = digits.find('.');
    const std::string_view whole = digits.substr(0, point);
    // Keeps the point itself, so appending it to the whole part restores the fraction. Commas are
    // allowed only before the point.
    const std::string_view rest = point == std::string_view::npos ? std::string_view() : digits.substr(point);
    if (rest.find(',') != std::string_view::npos)
        return std::nullopt;
    if (whole.find(',') != std::string_view::npos) {
        // 1,000 and 1,250,000: one to three digits, then groups of exactly three.
        std::size_t start = 0;
        for (std::size_t group = 0;; ++group) {
            const std::size_t comma = whole.find(',', start);
            const std::string_view part = whole.substr(start, comma == std::string_view::npos ? whole.npos : comma - start);
            const bool digitsOnly = !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
            // An empty part fails as well, which refuses ",100", "1," and "1,,000".
            if (!digitsOnly || (group == 0 ? part.size() > 3 : part.size() != 3))
                return std::nullopt;
            for (char c : part)
                plain.push_back(c);
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
    } else {
        // Without commas the whole part is copied unchecked; the character test further down
        // covers it.
        plain.append(whole);
    }
    plain.append(rest);
    if (plain.empty() || plain == "+" || plain == "-")
        return std::nullopt;
    // The number itself: digits with an optional fraction, in the plain form the lists show (no exponent).
    std::string_view number = plain;
    if (number.front() == '+' || number.front() == '-')
        number.remove_prefix(1);
    for (char c : number)
        if ((c < '0' || c > '9') && c != '.')
            return std::nullopt;
    // "5." and ".5" remain valid; a lone point or two of them do not.
    if (number.empty() || number == "." || std::ranges::count(number, '.') > 1)
        return std::nullopt;
    std::string_view forChars = plain;
    if (forChars.front() == '+')
        forChars.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(forChars.data(), forChars.data() + forChars.size(), value);
    if (ec != std::errc{} || end != forChars.data() + forChars.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string FormatDate(DateTime t)
{
    const auto c = t.ToCivil();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", c.day, c.month, c.year);
    return buf;
}

std::string FormatTimestamp(DateTime t)
{
    const auto c = t.ToCivil();
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d %02d:%02d:%02d", c.day, c.month, c.year, c.hour, c.minute, c.second);
    return buf;
}

// Gives the shortest decimal text that reads back as the same value, never with an exponent:
// 1250.5 stays "1250.5" and 1000 stays "1000".
std::string FormatAmount(double value)
{
    if (value == 0)
        return "0"; // also for -0
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc{})
        return "0";
    return std::string(buf, end);
}

std::string FormatAmount2(double value)
{
    // Large enough for the biggest double, which has 309 digits before the point.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

std::string FormatClock(std::chrono::system_clock::time_point t)
{
    const std::tm local = LocalTime(t);
    // Twelve-hour clock: 0 and 12 both leave 0 and are shown as 12, so 00:05:09 is "12:05:09 AM"
    // and 13:05:09 is "01:05:09 PM".
    int hour = local.tm_hour % 12;
    if (hour == 0)
        hour = 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d %s", hour, local.tm_min, local.tm_sec,
                  local.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

} // namespace kivora
