/*
 * Does the exact arithmetic behind the reports: amounts become whole cents, cents become text, and
 * stored times become day numbers counted from 1970.
 */
#include "utils/reports/money.h"

#include <cmath>
#include <cstdlib>

namespace kivora::reports {

std::int64_t Cents(double amount)
{
    return std::llround(amount * 100);
}

std::int64_t DivideRounded(__int128 numerator, __int128 denominator)
{
    const bool negative = numerator < 0;
    const __int128 magnitude = negative ? -numerator : numerator;
    // Adding half the denominator before dividing rounds the half up: for 25 / 10, (50 + 10) / 20
    // gives 3, and -25 / 10 gives -3.
    const __int128 rounded = (2 * magnitude + denominator) / (2 * denominator);
    return static_cast<std::int64_t>(negative ? -rounded : rounded);
}

namespace {

std::string Format(std::int64_t cents, bool grouped)
{
    const bool negative = cents < 0;
    // Negated as unsigned, because the lowest int64 has no positive counterpart.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    std::string whole = std::to_string(magnitude / 100);
    if (grouped)
        for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3)
            whole.insert(static_cast<std::size_t>(at), ",");
    const unsigned fraction = static_cast<unsigned>(magnitude % 100);
    std::string text = negative ? "-" : "";
    text += whole;
    text += '.';
    text += static_cast<char>('0' + fraction / 10);
    text += static_cast<char>('0' + fraction % 10);
    return text;
}

} // namespace

std::string FormatCents(std::int64_t cents)
{
    return Format(cents, false);
}

std::string FormatCentsGrouped(std::int64_t cents)
{
    return Format(cents, true);
}

std::int64_t DayOf(DateTime t)
{
    constexpr std::int64_t kDayMs = 86'400'000;
    std::int64_t day = t.ms / kDayMs;
    // Division truncates towards zero, so -1 ms would land on day 0 instead of day -1.
    if (t.ms % kDayMs < 0)
        --day;
    return day;
}

DateTime StartOfDay(std::int64_t day)
{
    return DateTime{day * 86'400'000};
}

DateTime AddMonths(int year, int month, int months)
{
    // Months counted from zero: November 2024 plus 3 is 24301, giving year 2025 and remainder 1,
    // February.
    const int index = year * 12 + (month - 1) + months;
    return DateTime::FromCivil(index / 12, index % 12 + 1, 1);
}

} // namespace kivora::reports
