#pragma once

// Payment files written by the tests themselves: UTF-16 text with its byte-order mark, and small XLSX
// workbooks put together part by part with libzip.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora::testing {

enum class Utf16Order {
    Little,
    Big,
};
// The UTF-8 text as UTF-16 in that byte order, the byte-order mark first.
std::string Utf16(Utf16Order order, std::string_view utf8);

struct XCell
{
    enum class Kind {
        Shared,     // a shared string
        Inline,     // an inline string
        Text,       // a formula's text result (t="str")
        Number,     // a plain number
        DateSerial, // a number in a date style
        IsoDate,    // a date cell (t="d")
        Formula,    // a formula with its cached value, or none when the value is empty
    };
    Kind kind;
    std::string value;
    std::string formula;
};
XCell Shared(std::string text);
XCell Inline(std::string text);
XCell Text(std::string text);
XCell Number(std::string number);
XCell DateSerial(double serial);
XCell IsoDate(std::string text);
XCell Formula(std::string formula, std::string cached);

struct Sheet
{
    bool from1904 = false;
    std::vector<std::vector<XCell>> rows;
    std::string padding; // a comment in the sheet's part, to make it large
};
// The bytes of an .xlsx file holding the sheet.
std::string Xlsx(const Sheet& sheet);
// A zip archive of the named parts.
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& parts);

// Writes bytes to a new file under the system's temporary folder and returns its path.
std::string WriteTemporary(std::string_view name, std::string_view bytes);

} // namespace kivora::testing
