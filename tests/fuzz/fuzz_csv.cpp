// The CSV writer of the exports.
//
// The input is cut into rows and fields: byte FF ends a field, FE ends a row, FD takes the next byte
// literally (so fields can hold any bytes; a row always has at least one field). Checked:
//   - a field is quoted exactly when the documented rule says so (a separate check decodes the first
//     character strictly and compares it with Unicode White_Space), and quoting doubles inner quotes;
//   - a line is its fields joined by commas and a line feed;
//   - the std::ostream and QIODevice writers put down the same bytes, and a refusing stream is reported;
//   - a strict RFC 4180 reader gives back every row and field unchanged, and as many rows as were written.

#include "check.h"
#include "helpers/csv.h"

#include <QBuffer>
#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kivora;
using kivora::fuzz::Show;
using Rows = std::vector<std::vector<std::string>>;

Rows Decode(const std::uint8_t* data, std::size_t size)
{
    Rows rows(1, std::vector<std::string>(1));
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (b == 0xFF) {
            rows.back().emplace_back();
        } else if (b == 0xFE) {
            rows.emplace_back(1);
        } else if (b == 0xFD && i + 1 < size) {
            rows.back().back().push_back(static_cast<char>(data[++i]));
        } else {
            rows.back().back().push_back(static_cast<char>(b));
        }
    }
    return rows;
}

std::string Utf8(char32_t cp)
{
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Unicode White_Space, each in its one well-formed UTF-8 spelling: a field starting with one of these
// byte sequences starts with white space; no other field does.
const std::vector<std::string>& WhiteSpaceSpellings()
{
    static const std::vector<std::string> spellings = [] {
        std::vector<std::string> out;
        for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F,
                            0x3000})
            out.push_back(Utf8(cp));
        for (char32_t cp = 0x2000; cp <= 0x200A; ++cp)
            out.push_back(Utf8(cp));
        return out;
    }();
    return spellings;
}

bool ReferenceNeedsQuotes(std::string_view f)
{
    if (f.empty())
        return false;
    if (f == "\\." || f.find_first_of(",\"\r\n") != std::string_view::npos)
        return true;
    for (const std::string& space : WhiteSpaceSpellings())
        if (f.starts_with(space))
            return true;
    return false;
}

// Strict RFC 4180 with line feeds: quoted fields may hold anything (quotes doubled), bare fields hold
// no quote, CR or LF, and every record ends with a line feed.
std::optional<Rows> ReadCsv(std::string_view text)
{
    Rows rows;
    std::size_t i = 0;
    while (i < text.size()) {
        std::vector<std::string> row;
        for (;;) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= text.size())
                        return std::nullopt; // unterminated quote
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += text[i++];
                }
                if (i >= text.size() || (text[i] != ',' && text[i] != '\n'))
                    return std::nullopt; // something after the closing quote
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\n') {
                    if (text[i] == '"' || text[i] == '\r')
                        return std::nullopt;
                    field += text[i++];
                }
                if (i >= text.size())
                    return std::nullopt; // no line feed at the end
            }
            row.push_back(std::move(field));
            if (text[i++] == '\n')
                break;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The formula guard, spelled out with a regular expression.
std::string ReferenceGuarded(const std::string& f)
{
    static const std::regex plain(R"(^[+-]?[0-9][0-9 ]*(\.[0-9]+)?$)");
    if (!f.empty() && std::string_view("=@+-\t\r").find(f.front()) != std::string_view::npos &&
        !std::regex_match(f, plain))
        return "'" + f;
    return f;
}

void CheckField(const std::string& original)
{
    FUZZ_CHECK(csv::NeedsQuotes(original) == ReferenceNeedsQuotes(original), "field " + Show(original));
    const std::string f = ReferenceGuarded(original);
    const bool needs = csv::NeedsQuotes(f);
    FUZZ_CHECK(needs == ReferenceNeedsQuotes(f), "field " + Show(f));
    const std::string written = csv::Field(original);
    if (!needs) {
        FUZZ_CHECK(written == f, Show(f) + " written as " + Show(written));
        return;
    }
    std::string quoted = "\"";
    for (char c : f) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    FUZZ_CHECK(written == quoted, Show(f) + " written as " + Show(written));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Rows rows = Decode(data, size);

    std::string expected;
    std::ostringstream stream;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            CheckField(row[i]);
            line += (i ? "," : "") + csv::Field(row[i]);
        }
        line += '\n';
        FUZZ_CHECK(csv::Line(row) == line, Show(csv::Line(row)) + " vs " + Show(line));
        FUZZ_CHECK(csv::WriteLine(stream, row), "ostream write refused");
        FUZZ_CHECK(csv::WriteLine(buffer, row), "QIODevice write refused");
        expected += line;

        // Read back, the row is the one written, with the formula guard on the cells that need it.
        std::vector<std::string> guarded;
        for (const std::string& field : row)
            guarded.push_back(ReferenceGuarded(field));
        const auto single = ReadCsv(line);
        FUZZ_CHECK(single && single->size() == 1 && single->front() == guarded, "line " + Show(line));
    }
    FUZZ_CHECK(stream.str() == expected, "ostream bytes " + Show(stream.str()));
    FUZZ_CHECK(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())) == expected,
               "QIODevice bytes");

    const auto read = ReadCsv(expected);
    FUZZ_CHECK(read.has_value(), "unreadable CSV " + Show(expected));
    FUZZ_CHECK(read->size() == rows.size(), std::to_string(read->size()) + " rows read, " +
                                                std::to_string(rows.size()) + " written: " + Show(expected));
    Rows guardedRows;
    for (const auto& row : rows) {
        std::vector<std::string> guarded;
        for (const std::string& field : row)
            guarded.push_back(ReferenceGuarded(field));
        guardedRows.push_back(std::move(guarded));
    }
    FUZZ_CHECK(*read == guardedRows, "rows changed: " + Show(expected));

    std::ostringstream refusing;
    refusing.setstate(std::ios::badbit);
    FUZZ_CHECK(!csv::WriteLine(refusing, rows.front()), "a bad stream took the line");
    return 0;
}
