// Time stamps, payment dates and the shown formats, whatever the machine's time zone.

#include "models/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kivora {
namespace {

// Puts the whole process in one time zone for a scope. On the way out TZ is left unset and the
// clock set for testing is replaced by an empty function, so a test can install its own clock
// after the guard and need not undo it.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char* zone)
    {
        setenv("TZ", zone, 1);
        // The C library may keep using the old zone until tzset reads TZ again.
        tzset();
    }
    ~ZoneGuard()
    {
        unsetenv("TZ");
        tzset();
        SetClockForTesting({});
    }
};

TEST(TimeStamps, NowIsTheLocalClockReadingLabelledUtcInEveryZone)
{
    // 2024-03-05 11:22:33.900 UTC
    const auto instant = std::chrono::system_clock::time_point(std::chrono::milliseconds(1709637753900));
    struct Case
    {
        const char* zone;
        const char* stamp;
        const char* today;
    };
    // POSIX zone strings count hours west of Greenwich, so the sign looks reversed: EAT-3 is three
    // hours ahead (11:22 becomes 14:22) and HST10 ten behind (01:22). NZST-13 passes midnight,
    // which shows that the date also follows the local clock.
    const Case cases[] = {
        {"UTC0", "05-03-2024 11:22:33", "05-03-2024"},    {"EAT-3", "05-03-2024 14:22:33", "05-03-2024"},
        {"JST-9", "05-03-2024 20:22:33", "05-03-2024"},   {"HST10", "05-03-2024 01:22:33", "05-03-2024"},
        {"NZST-13", "06-03-2024 00:22:33", "06-03-2024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ZoneGuard zone(c.zone);
        SetClockForTesting([&] { return instant; });
        const DateTime now = NowStamp();
        EXPECT_EQ(FormatTimestamp(now), c.stamp);
        // The instant ends in .900, so a zero here together with second 33 above shows the
        // fraction is cut off, not rounded up to 34.
        EXPECT_EQ(now.ms % 1000, 0); // whole seconds
        EXPECT_EQ(TodayText(), c.today);
    }
}

TEST(TimeStamps, ClockIsTwelveHourWithSeconds)
{
    ZoneGuard zone("UTC0");
    using std::chrono::hours, std::chrono::minutes, std::chrono::seconds;
    const auto day = std::chrono::system_clock::time_point(std::chrono::seconds(1709596800)); // 2024-03-05 00:00 UTC
    EXPECT_EQ(FormatClock(day + hours(9) + minutes(5) + seconds(7)), "09:05:07 AM");
    EXPECT_EQ(FormatClock(day + hours(14) + minutes(22) + seconds(33)), "02:22:33 PM");
    // Hours 0 and 12 both read as 12 and differ only in AM or PM; a plain hour % 12 would show 00.
    EXPECT_EQ(FormatClock(day), "12:00:00 AM");
    EXPECT_EQ(FormatClock(day + hours(12)), "12:00:00 PM");
}

TEST(PaymentDates, StrictDayMonthYearAtMidnightUtc)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* shown;
    };
    // Both end years, 1900 and 2100, are accepted. Days are checked against the real calendar, so
    // 29 February passes in 2024 and fails in 2023. "+5-03-2024" has the right length and dashes
    // in the right places, so only a check for digits rejects it.
    const Case cases[] = {
        {"05-03-2024", true, "05-03-2024 00:00:00"},
        {"29-02-2024", true, "29-02-2024 00:00:00"},
        {"01-01-1900", true, "01-01-1900 00:00:00"},
        {"31-12-2100", true, "31-12-2100 00:00:00"},
        {"31-12-1899", false, ""},
        {"01-01-2101", false, ""},
        {"01-01-1600", false, ""},
        {"05-03-9999", false, ""},
        {"01-01-0001", false, ""},
        {"05-03-24", false, ""},
        {"5-3-2024", false, ""},
        {"31-02-2024", false, ""},
        {"29-02-2023", false, ""},
        {"00-01-2024", false, ""},
        {"01-13-2024", false, ""},
        {"05/03/2024", false, ""},
        {" 05-03-2024", false, ""},
        {"05-03-2024 ", false, ""},
        {"", false, ""},
        {"+5-03-2024", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = ParsePaymentDate(c.text);
        // Fatal on purpose: the branches below read the value or the error, and each exists only
        // when the outcome is the expected one.
        ASSERT_EQ(date.has_value(), c.ok);
        if (c.ok)
            EXPECT_EQ(FormatTimestamp(*date), c.shown);
        else
            EXPECT_FALSE(date.error().empty());
    }
    // No zone is set in this test, so the result must be midnight UTC wherever it runs.
    EXPECT_EQ(ParsePaymentDate("05-03-2024")->ms, 1709596800000LL);
    EXPECT_EQ(FormatDate(DateTime{}), "01-01-0001");
}

TEST(Amounts, ShortestPlainDecimalAndLenientReading)
{
    // Negative zero loses its sign, and very large or small values are written out in full where
    // shortest formatting would normally turn to an exponent.
    const std::pair<double, const char*> shown[] = {
        {0, "0"},
        {-0.0, "0"},
        {300, "300"},
        {12.5, "12.5"},
        {250.25, "250.25"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000"},
        {-1500, "-1500"},
        {1e-7, "0.0000001"},
    };
    for (const auto& [value, text] : shown)
        EXPECT_EQ(FormatAmount(value), text) << value;
    EXPECT_EQ(FormatAmount2(350.5), "350.50");

    // The whole text must be a finite number, otherwise the result is 0: "1,000" gives neither 1
    // nor 1000. A caller can't tell unreadable text from a real zero.
    const std::pair<const char*, double> read[] = {
        {"100", 100}, {"12.5", 12.5}, {"+7", 7}, {"-3", -3}, {"1e3", 1000}, {"1,000", 0},
        {"abc", 0},   {"", 0},        {" 5", 0}, {"5 ", 0},  {"inf", 0},    {"nan", 0},
    };
    for (const auto& [text, value] : read)
        EXPECT_EQ(ParseAmount(text), value) << text;
}

} // namespace
} // namespace kivora
