// Typed payment dates (dd-mm-yyyy) and the stored date-time's calendar arithmetic.
//
// The input is the text typed into a "Date Of Payment" field. Checked properties:
//   - the reader accepts exactly what a separate reader built on <chrono> accepts, at the same instant;
//   - an accepted date is shown again as the very text that was typed (parse -> format -> parse is stable);
//   - a refused one says so;
// and, with the first eight bytes read as a stored millisecond count:
//   - the calendar fields agree with <chrono> and give the same instant back;
//   - the date part as the forms show it reads back as that day at midnight;
//   - the "Today" text for a clock pinned at that instant is always a date the reader takes.

#include "check.h"
#include "models/datetime.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace kivora;
using kivora::fuzz::Show;
namespace chr = std::chrono;

// dd-mm-yyyy with every digit present and a day that exists, as milliseconds since 1970.
std::optional<std::int64_t> ReferenceDate(std::string_view text)
{
    if (text.size() != 10 || text[2] != '-' || text[5] != '-')
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::pair<std::size_t, std::size_t> spans[3] = {{0, 2}, {3, 2}, {6, 4}};
    for (int p = 0; p < 3; ++p) {
        for (std::size_t i = spans[p].first; i < spans[p].first + spans[p].second; ++i) {
            const char c = text[i];
            if (c < '0' || c > '9')
                return std::nullopt;
            parts[p] = parts[p] * 10 + (c - '0');
        }
    }
    const chr::year_month_day ymd{chr::year{parts[2]}, chr::month{static_cast<unsigned>(parts[1])},
                                  chr::day{static_cast<unsigned>(parts[0])}};
    if (!ymd.ok() || parts[2] < kFirstYear || parts[2] > kLastYear)
        return std::nullopt;
    return chr::duration_cast<chr::milliseconds>(chr::sys_days{ymd}.time_since_epoch()).count();
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - (a % b != 0 && (a % b < 0) != (b < 0));
}

void CheckTypedDate(std::string_view text)
{
    const auto parsed = ParsePaymentDate(text);
    const auto expected = ReferenceDate(text);
    FUZZ_CHECK(parsed.has_value() == expected.has_value(), "text " + Show(text));
    if (!parsed) {
        FUZZ_CHECK(parsed.error().starts_with(text.empty() ? "no date entered" : "invalid date \""), parsed.error());
        return;
    }
    const DateTime date = *parsed;
    FUZZ_CHECK(date.ms == *expected, "text " + Show(text) + " read as " + std::to_string(date.ms));
    FUZZ_CHECK(date.ms % 86'400'000 == 0, "not at midnight: " + Show(text));
    FUZZ_CHECK(FormatDate(date) == text, Show(text) + " shown as " + FormatDate(date));
    FUZZ_CHECK(FormatTimestamp(date) == std::string(text) + " 00:00:00", FormatTimestamp(date));
    const auto again = ParsePaymentDate(FormatDate(date));
    FUZZ_CHECK(again && *again == date, "second reading of " + Show(text));
}

void CheckStoredInstant(std::int64_t ms)
{
    const DateTime t{ms};
    const DateTime::Civil c = t.ToCivil();
    const std::string detail = "ms " + std::to_string(ms);
    FUZZ_CHECK(c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31, detail);
    FUZZ_CHECK(c.hour >= 0 && c.hour < 24 && c.minute >= 0 && c.minute < 60 && c.second >= 0 && c.second < 60, detail);

    const std::int64_t days = FloorDiv(ms, 86'400'000);
    if (days > -11'000'000 && days < 11'000'000) { // inside the years <chrono> can name
        const chr::year_month_day ymd{chr::sys_days{chr::days{days}}};
        FUZZ_CHECK(static_cast<int>(ymd.year()) == c.year && static_cast<unsigned>(ymd.month()) == unsigned(c.month) &&
                       static_cast<unsigned>(ymd.day()) == unsigned(c.day),
                   detail);
    }

    // Back from the fields (kept clear of the ends of the range, where the day's start itself overflows).
    if (ms > INT64_MIN / 2 && ms < INT64_MAX / 2) {
        const DateTime back = DateTime::FromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second);
        FUZZ_CHECK(back.ms == FloorDiv(ms, 1000) * 1000, detail);
    }

    const std::string shown = FormatDate(t);
    const auto read = ParsePaymentDate(shown);
    if (c.year >= kFirstYear && c.year <= kLastYear) { // the years a form takes
        FUZZ_CHECK(read.has_value(), detail + " shown as " + shown);
        FUZZ_CHECK(read->ms == days * 86'400'000, detail + " shown as " + shown);
        FUZZ_CHECK(FormatTimestamp(t).starts_with(shown) && FormatTimestamp(t).size() == 19, FormatTimestamp(t));
    } else {
        FUZZ_CHECK(!read.has_value(), detail + " shown as " + shown);
    }
}

// "Today" with the clock pinned at `seconds`: the text a ticked box writes must read back, and the
// stamp of the same moment falls on that day.
void CheckToday(std::int64_t seconds)
{
    // A clock within the years a form takes (01-01-1900 to 31-12-2100), a day clear of each end so that
    // no time zone moves "today" outside them.
    constexpr std::int64_t first = -2'208'988'800LL + 2 * 86'400, last = 4'133'980'800LL - 2 * 86'400;
    const std::int64_t at = first + static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds) %
                                                              static_cast<std::uint64_t>(last - first));
    const auto when = chr::system_clock::time_point{chr::seconds{at}};
    SetClockForTesting([when] { return when; });
    const std::string today = TodayText();
    const DateTime stamp = NowStamp();
    SetClockForTesting({});

    const auto read = ParsePaymentDate(today);
    FUZZ_CHECK(read.has_value(), "today " + today + " at " + std::to_string(at));
    FUZZ_CHECK(FormatDate(stamp) == today, FormatTimestamp(stamp) + " vs " + today);
    FUZZ_CHECK(stamp.ms - read->ms >= 0 && stamp.ms - read->ms < 86'400'000, FormatTimestamp(stamp));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckTypedDate(text);
    if (size >= 8) {
        std::int64_t ms;
        std::memcpy(&ms, data, sizeof ms);
        CheckStoredInstant(ms);
        CheckStoredInstant(ms % (400LL * 366 * 86'400'000)); // the common years get their share too
        CheckToday(ms);
    }
    return 0;
}
