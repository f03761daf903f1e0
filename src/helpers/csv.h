#pragma once

// The one CSV writer of the exports: comma separator, a line feed after every line, UTF-8 without
// byte-order mark. A field is quoted only when it has to be (see NeedsQuotes), quotes inside doubled.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

class QIODevice;

namespace kivora::csv {

// True for a comma, a double quote, a CR or an LF anywhere, a leading white-space character
// (Unicode White_Space, so a leading no-break space counts too), or the field `\.` exactly.
bool NeedsQuotes(std::string_view field);

// Whether the whole field is a plain number or phone number: ^[+-]?[0-9][0-9 ]*(\.[0-9]+)?$
bool IsPlainNumber(std::string_view field);
// True for a field a spreadsheet would run as a formula: one that begins with =, @, +, -, a tab or a
// carriage return, unless it is a plain number (-500, +254712345678).
bool NeedsFormulaGuard(std::string_view field);

// The field as written: a leading ' first when NeedsFormulaGuard, then as is, or enclosed in double
// quotes with inner quotes doubled.
std::string Field(std::string_view field);

// One line: the fields joined by commas, ended by a line feed.
std::string Line(std::span<const std::string> fields);

// Append one line; false when the stream or device refused the bytes.
bool WriteLine(std::ostream& out, std::span<const std::string> fields);
bool WriteLine(QIODevice& out, std::span<const std::string> fields);

} // namespace kivora::csv
