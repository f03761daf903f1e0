#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivora {

// A stored date-time: milliseconds since 1970 in UTC, as BSON keeps it.
// Default-constructed it is the zero date-time, 0001-01-01 00:00:00 UTC.
struct DateTime
{
    static constexpr std::int64_t kZeroMs = -62135596800000LL;
    std::int64_t ms = kZeroMs;

    bool IsZero() const { return ms == kZeroMs; }
    auto operator<=>(const DateTime&) const = default;

    // Calendar fields read straight off the stored value, no zone conversion.
    static DateTime FromCivil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
    struct Civil
    {
        int year, month, day, hour, minute, second;
    };
    Civil ToCivil() const;
};

// The clock every time stamp is read from; tests may pin it.
using ClockSource = std::function<std::chrono::system_clock::time_point()>;
void SetClockForTesting(ClockSource source); // empty restores the system clock
std::chrono::system_clock::time_point ClockNow();

// "Now" for CreatedAt/UpdatedAt and log entries: the local clock reading cut to whole seconds,
// stored with the same digits labelled UTC, so it reads back as the local time of recording.
DateTime NowStamp();
// Today's local date, as the forms' "Today" boxes fill it in.
std::string TodayText();

// The dates the forms take: none before 01-01-1900 or after 31-12-2100.
inline constexpr int kFirstYear = 1900;
inline constexpr int kLastYear = 2100;
// Strict day-month-year reader for payment dates: "05-03-2024" exactly, an existing date between the years
// above, at 00:00 UTC. The error says what is wrong, an empty text included.
std::expected<DateTime, std::string> ParsePaymentDate(std::string_view text);

// Amount reader of the forms: the whole text must be a finite number, otherwise 0.
double ParseAmount(std::string_view text);
// Amount as a clerk types it, read before a save: surrounding spaces and grouping commas in groups of
// three ("1,000", " 500", "1,250,000.50") are read as the number; anything else that is not a finite
// number gives nothing. Zero and negative amounts are read; the forms refuse zero themselves.
std::optional<double> ReadAmount(std::string_view text);
// The largest amount a form takes, either way: far above any co-operative's figures and far below where
// doubles stop holding every cent (2^53 cents).
inline constexpr double kMaxAmount = 1'000'000'000'000;
// ReadAmount with the bounds of a stored amount: not 0, at most two decimals, at most kMaxAmount either way.
// The error is the clerk's message.
std::expected<double, std::string> CheckAmount(std::string_view text);

std::string FormatDate(DateTime t);      // 05-03-2024
std::string FormatTimestamp(DateTime t); // 05-03-2024 14:22:33
// Shortest decimal form that reads back as the same value, no exponent, no grouping (0, 300, 12.5).
std::string FormatAmount(double value);
std::string FormatAmount2(double value); // two decimals, for statements
// 12-hour clock with seconds, for the header clock (02:22:33 PM).
std::string FormatClock(std::chrono::system_clock::time_point t);

} // namespace kivora
