/*
 * Turns fields into the bytes of CSV lines. Both WriteLine overloads build the whole line through
 * Line, which passes every field to Field. Field decides on the apostrophe first and on the quotes
 * second, so the quoting test sees the text that will really be written. No state is kept between
 * calls, and a stream and a device receive the same bytes for the same fields.
 */
#include "helpers/csv.h"

#include <QIODevice>

#include <array>
#include <cstdint>
#include <ostream>

namespace kivora::csv {
namespace {

// Decodes the first code point of UTF-8 text; malformed input yields U+FFFD, which is no space.
char32_t FirstCodePoint(std::string_view text)
{
    // The text must not be empty, because its first byte is read without a check; NeedsQuotes
    // returns early for an empty field.
    const auto lead = static_cast<unsigned char>(text[0]);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80)
        return lead;
    if ((lead & 0xE0) == 0xC0)
        length = 2, cp = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, cp = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, cp = lead & 0x07;
    else
        return U'\uFFFD';
    if (text.size() < static_cast<std::size_t>(length))
        return U'\uFFFD';
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return U'\uFFFD';
        // Each continuation byte adds six bits: E2 80 83 starts as 2, becomes 0x80, then 0x2003, a
        // space that IsWhiteSpace accepts.
        cp = (cp << 6) | (next & 0x3F);
    }
    // An overlong spelling (C0 A0 for a space), a surrogate or a value past U+10FFFF is malformed too.
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return U'\uFFFD';
    return cp;
}

bool IsWhiteSpace(char32_t cp)
{
    static constexpr std::array<char32_t, 8> others{0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    if ((cp >= U'\t' && cp <= U'\r') || cp == U' ')
        return true;
    if (cp >= 0x2000 && cp <= 0x200A)
        return true;
    for (char32_t other : others)
        if (cp == other)
            return true;
    return false;
}

} // namespace

bool NeedsQuotes(std::string_view field)
{
    if (field.empty())
        return false;
    if (field == "\\.")
        return true;
    if (field.find_first_of(",\"\r\n") != std::string_view::npos)
        return true;
    return IsWhiteSpace(FirstCodePoint(field));
}

// "-1 500.25" passes; "+", "12." and "1.5 " do not, since a digit must follow the sign and the
// point, and no space may follow the decimals.
bool IsPlainNumber(std::string_view field)
{
    // ^[+-]?[0-9][0-9 ]*(\.[0-9]+)?$ : amounts, reversals and phone numbers such as +254712345678.
    std::size_t i = 0;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        ++i;
    const auto digit = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '9'; };
    if (!digit(i))
        return false;
    ++i;
    while (i < field.size() && (digit(i) || field[i] == ' '))
        ++i;
    if (i == field.size())
        return true;
    if (field[i] != '.' || !digit(i + 1))
        return false;
    ++i;
    while (digit(i))
        ++i;
    return i == field.size();
}

// "-500" is left alone, while "-5+A1" begins the same way but is no plain number and gets the
// guard.
bool NeedsFormulaGuard(std::string_view field)
{
    if (field.empty())
        return false;
    switch (field.front()) {
    case '=':
    case '@':
    case '+':
    case '-':
    case '\t':
    case '\r':
        return !IsPlainNumber(field);
    default:
        return false;
    }
}

std::string Field(std::string_view original)
{
    // A spreadsheet would run a cell beginning like a formula: such a cell gets a leading apostrophe first.
    std::string guardedText;
    // This view may later point into guardedText, which is therefore declared outside the if block
    // and lives until the function returns.
    std::string_view field = original;
    if (NeedsFormulaGuard(original)) {
        guardedText = "'" + std::string(original);
        field = guardedText;
    }
    // The apostrophe counts as the first character here: a field starting with a tab no longer has
    // leading white space and stays unquoted, while "=A,B" becomes '=A,B inside quotes because of
    // its comma.
    if (!NeedsQuotes(field))
        return std::string(field);
    std::string quoted;
    quoted.reserve(field.size() + 2);
    quoted.push_back('"');
    for (char c : field) {
        if (c == '"')
            quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// An empty list gives a bare line feed, and an empty last field leaves a trailing comma.
std::string Line(std::span<const std::string> fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line.push_back(',');
        line += Field(fields[i]);
    }
    line.push_back('\n');
    return line;
}

bool WriteLine(std::ostream& out, std::span<const std::string> fields)
{
    const std::string line = Line(fields);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    // The stream's state also covers earlier failures, so a stream that was already bad yields
    // false here.
    return static_cast<bool>(out);
}

bool WriteLine(QIODevice& out, std::span<const std::string> fields)
{
    const std::string line = Line(fields);
    // A short write counts as a refusal, though part of the line may already have reached the
    // device.
    return out.write(line.data(), static_cast<qint64>(line.size())) == static_cast<qint64>(line.size());
}

} // namespace kivora::csv
