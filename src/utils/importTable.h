#pragma once

// Payment files as rows of text cells: CSV (comma, semicolon or tab; UTF-8 with or without a byte-order mark,
// UTF-16 with one) and XLSX (the first sheet, through libzip and Qt's XML stream reader). Old .xls workbooks and
// encrypted XLSX files are refused with a message; caps on size and rows keep a hostile file from taking the
// machine (a zip bomb among them).

#include "utils/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::imports {

struct Cell
{
    std::string text;           // as shown: a date cell as "YYYY-MM-DD HH:MM:SS", a number in its shortest form
    bool date = false;          // the spreadsheet's own date cell
    bool noCachedValue = false; // a formula cell saved without its computed value
    bool operator==(const Cell&) const = default;
};

struct Row
{
    int line = 0; // in the file: the text line a CSV row starts on, the sheet's row number
    std::vector<Cell> cells;
    // The cell's text, empty past the end.
    const std::string& Text(std::size_t column) const;
};

struct Table
{
    std::string format;    // "CSV" or "XLSX"
    std::vector<Row> rows; // empty lines left out
};

struct Limits
{
    std::uint64_t fileBytes = 50ull << 20;
    std::size_t rows = 200'000;
    std::uint64_t unzippedBytes = 400ull << 20; // all the parts of a workbook read together
    std::uint64_t ratio = 200;                  // uncompressed to compressed, for any part above 1 MiB
};

// The file's bytes under the size cap.
Result<std::string> ReadFileBytes(const std::string& path, const Limits& limits = {});
// The file's format from its first bytes, then its rows.
Result<Table> ReadTable(std::string_view bytes, const Limits& limits = {});
Result<Table> ReadTableFile(const std::string& path, const Limits& limits = {});

// The steps of ReadTable, for the tests.
Result<std::string> DecodeText(std::string_view bytes); // to UTF-8, byte-order mark taken off
char DetectSeparator(std::string_view text);
Result<Table> ReadCsv(std::string_view bytes, const Limits& limits = {});
Result<Table> ReadXlsx(std::string_view bytes, const Limits& limits = {});

// A spreadsheet serial date (days since 1899-12-30, or since 1904-01-01 in a 1904 workbook) as
// "YYYY-MM-DD HH:MM:SS", to the nearest second.
std::string SerialDateText(double serial, bool from1904);

// The lowercase hexadecimal SHA-256 of the bytes: a batch names its file by it.
std::string Sha256Hex(std::string_view bytes);

} // namespace kivora::imports
