// Typed money amounts and the way the forms show an amount again.
//
// The input is the text typed into an "Amount" field. Checked properties:
//   - the reader gives what a separate reader (a strict grammar, then strtod) gives: the number when the
//     whole text is one finite decimal number with at most one sign, 0 otherwise; never NaN or infinity;
//   - the value shown again (shortest plain decimal) has no exponent, no grouping, no trailing zeros,
//     is no longer than it needs to be, and reads back as the same value: parse -> format -> parse is stable;
//   - the two-decimal statement form reads back within half a cent;
// and, with the first eight bytes read as a double, that any finite amount a record holds survives being
// shown in a form and read back unchanged.

#include "check.h"
#include "models/datetime.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace kivora;
using kivora::fuzz::Show;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// [+|-] digits [. digits] | [+|-] . digits, then an optional e[+|-]digits.
bool IsDecimalNumber(std::string_view s)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exponent = 0;
        while (i < s.size() && IsDigit(s[i]))
            ++i, ++exponent;
        if (exponent == 0)
            return false;
    }
    return i == s.size();
}

double ReferenceAmount(std::string_view text)
{
    if (!IsDecimalNumber(text))
        return 0;
    const std::string copy(text); // strtod wants a terminated string; the grammar already held it to one number
    const double value = std::strtod(copy.c_str(), nullptr);
    return std::isfinite(value) ? value : 0;
}

// What FormatAmount promises: 0, or -?digits[.digits] with no leading zero before other digits, no
// trailing zero after the point.
bool IsPlainShortest(const std::string& s)
{
    if (s == "0")
        return true;
    std::size_t i = s.starts_with('-') ? 1 : 0;
    const std::size_t point = s.find('.');
    const std::size_t whole = (point == std::string::npos ? s.size() : point) - i;
    if (whole == 0 || (whole > 1 && s[i] == '0'))
        return false;
    for (; i < s.size(); ++i)
        if (!IsDigit(s[i]) && i != point)
            return false;
    if (point != std::string::npos && (point + 1 == s.size() || s.back() == '0'))
        return false;
    return s != "-0";
}

void CheckShown(double value, const std::string& origin)
{
    const std::string shown = FormatAmount(value);
    const std::string detail = origin + " shown as " + shown;
    FUZZ_CHECK(IsPlainShortest(shown), detail);
    const double back = ParseAmount(shown);
    FUZZ_CHECK(back == value, detail);
    FUZZ_CHECK(FormatAmount(back) == shown, detail);
    // One digit fewer after the point must not read as the same value, or the form was not shortest.
    if (const std::size_t point = shown.find('.'); point != std::string::npos) {
        std::string shorter = shown.substr(0, shown.size() - 1);
        if (shorter.back() == '.')
            shorter.pop_back();
        FUZZ_CHECK(ParseAmount(shorter) != value, detail + ", and " + shorter + " reads the same");
    }

    const std::string cents = FormatAmount2(value);
    FUZZ_CHECK(cents.size() >= 4 && cents[cents.size() - 3] == '.', detail + ", " + cents);
    const double centsBack = ParseAmount(cents);
    FUZZ_CHECK(std::fabs(centsBack - value) <= 0.005 + std::fabs(value) * 1e-15, detail + ", " + cents);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double value = ParseAmount(text);
    FUZZ_CHECK(std::isfinite(value), "text " + Show(text));
    const double expected = ReferenceAmount(text);
    FUZZ_CHECK(value == expected, "text " + Show(text) + " read as " + FormatAmount(value) + ", expected " +
                                      FormatAmount(expected));
    CheckShown(value, "text " + Show(text));

    if (size >= 8) {
        double stored;
        std::memcpy(&stored, data, sizeof stored);
        if (std::isfinite(stored))
            CheckShown(stored == 0 ? 0.0 : stored, "stored " + FormatAmount(stored));
    }
    return 0;
}
