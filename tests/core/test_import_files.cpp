// Reading payment files: CSV in its separators and encodings, XLSX through its parts (written here with
// libzip), and the files refused with a message.

#include "core/import_fixtures.h"
#include "utils/importTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kivora;
using namespace kivora::imports;
namespace fx = kivora::testing;

namespace {

// Reduces a table to its cell texts, so a whole file can be compared with one ==. Flags such as
// date and noCachedValue are lost here and need checks of their own.
std::vector<std::vector<std::string>> Texts(const Table& table)
{
    std::vector<std::vector<std::string>> rows;
    for (const Row& row : table.rows) {
        std::vector<std::string> cells;
        for (const Cell& c : row.cells)
            cells.push_back(c.text);
        rows.push_back(cells);
    }
    return rows;
}

// The line each row starts on in the file, kept apart from the texts because blank lines and line
// breaks inside quotes make it differ from the row's index.
std::vector<int> Lines(const Table& table)
{
    std::vector<int> lines;
    for (const Row& row : table.rows)
        lines.push_back(row.line);
    return lines;
}

using Rows = std::vector<std::vector<std::string>>;

// The bytes are a std::string, since UTF-16 text holds zero bytes that would end a C string early.
struct CsvCase
{
    const char* name;
    std::string bytes;
    Rows rows;
    std::vector<int> lines;
};

TEST(ImportFiles, CsvSeparatorsQuotesAndEncodings)
{
    // The result shared by the first six cases: separator, byte order mark, line ending and
    // encoding must leave no trace in the cells.
    const Rows abc = {{"Receipt No.", "Paid In", "Other Party Info"}, {"QA1", "1,250.00", "0722 926 212 - JANE DOE"}};
    const std::string utf8 = "Receipt No.,Paid In,Other Party Info\r\nQA1,\"1,250.00\",0722 926 212 - JANE DOE\r\n";
    const CsvCase cases[] = {
        {"comma", utf8, abc, {1, 2}},
        {"comma with BOM", "\xEF\xBB\xBF" + utf8, abc, {1, 2}},
        {"semicolon, unquoted thousands",
         "Receipt No.;Paid In;Other Party Info\nQA1;1,250.00;0722 926 212 - JANE DOE\n",
         abc,
         {1, 2}},
        {"tab", "Receipt No.\tPaid In\tOther Party Info\nQA1\t1,250.00\t0722 926 212 - JANE DOE\n", abc, {1, 2}},
        {"UTF-16 LE tab",
         fx::Utf16(fx::Utf16Order::Little, "Receipt No.\tPaid In\tOther Party Info\r\nQA1\t1,250.00\t0722 926 212 - "
                                           "JANE DOE\r\n"),
         abc,
         {1, 2}},
        {"UTF-16 BE tab",
         fx::Utf16(fx::Utf16Order::Big, "Receipt No.\tPaid In\tOther Party Info\nQA1\t1,250.00\t0722 926 212 - "
                                        "JANE DOE\n"),
         abc,
         {1, 2}},
        {"quotes: doubled, separators and line breaks inside, blank lines dropped",
         "a,b\n\n\"say \"\"hi\"\"\",\"x,\ny\"\n  \nlast,\"\"\n",
         {{"a", "b"}, {"say \"hi\"", "x,\ny"}, {"last", ""}},
         {1, 3, 6}},
        {"accents kept",
         "Name,Paid In\nN\xC3\xBA\xC3\xB1"
         "ez,10\n",
         {{"Name", "Paid In"},
          {"N\xC3\xBA\xC3\xB1"
           "ez",
           "10"}},
         {1, 2}},
    };
    for (const CsvCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = ReadTable(c.bytes);
        ASSERT_TRUE(table) << table.error().message;
        EXPECT_EQ(table->format, "CSV");
        EXPECT_EQ(Texts(*table), c.rows);
        EXPECT_EQ(Lines(*table), c.lines);
    }
}

TEST(ImportFiles, SeparatorIsTheOneThatGivesEvenRowsAfterDescriptionLines)
{
    // Semicolons split the five lines into 2, 2, 4, 4 and 4 cells; commas, found just inside the
    // amounts, give 1, 1, 1, 2 and 2. The two short description lines must not outweigh the even
    // rows after them.
    const std::string statement = "Organization Name:;Kivora SACCO\n"
                                  "Time Period:;From 01-03-2026 To 31-03-2026\n"
                                  "Receipt No.;Completion Time;Paid In;A/C No.\n"
                                  "QA1;2026-03-05 14:22:33;1,250.00;000123\n"
                                  "QA2;2026-03-05 14:22:33;2,000.00;000124\n";
    EXPECT_EQ(DetectSeparator(statement), ';');
}

TEST(ImportFiles, XlsxCellsAsShown)
{
    // The same cells are read under both date systems; just the serial number may change its
    // meaning, not the dates written as text or ISO.
    for (const bool from1904 : {false, true}) {
        SCOPED_TRACE(from1904 ? "1904 workbook" : "1900 workbook");
        fx::Sheet sheet;
        sheet.from1904 = from1904;
        sheet.rows = {
            {fx::Shared("Receipt No."), fx::Shared("Completion Time"), fx::Shared("Paid In"), fx::Inline("A/C No.")},
            // 46086.6 days after 1899-12-30 is 2026-03-05 14:24:00; after 1904-01-01 four years and a day later.
            {fx::Shared("QA1"), fx::DateSerial(46086.6), fx::Number("1250"), fx::Inline("000123")},
            {fx::Inline("QA2"), fx::Text("2026-03-06 08:00:00"), fx::Formula("B2*2", "2500"), fx::Number("123")},
            {fx::Inline("QA3"), fx::IsoDate("2026-03-07T09:30:00"), fx::Formula("C3+1", ""),
             fx::Number("0.30000000000000004")},
        };
        auto table = ReadTable(fx::Xlsx(sheet));
        ASSERT_TRUE(table) << table.error().message;
        EXPECT_EQ(table->format, "XLSX");
        // The fraction .6 of a day is 14.4 hours, or 14:24. The 1904 base lies 1462 days after the
        // other, which moves 2026-03-05 to 2030-03-06. The number 0.30000000000000004 comes out as
        // 0.3, without the floating-point tail.
        const Rows expected = {
            {"Receipt No.", "Completion Time", "Paid In", "A/C No."},
            {"QA1", from1904 ? "2030-03-06 14:24:00" : "2026-03-05 14:24:00", "1250", "000123"},
            {"QA2", "2026-03-06 08:00:00", "2500", "123"},
            {"QA3", "2026-03-07 09:30:00", "", "0.3"},
        };
        EXPECT_EQ(Texts(*table), expected);
        // The parentheses keep the preprocessor from splitting the macro's arguments at the commas
        // in the braces.
        EXPECT_EQ(Lines(*table), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_TRUE(table->rows[1].cells[1].date);
        EXPECT_TRUE(table->rows[3].cells[1].date);
        // Formulas are not calculated: the result stored in the workbook is used. Where there is
        // none, the text is empty and the flag set, so that a caller can tell it from a blank
        // cell.
        EXPECT_FALSE(table->rows[2].cells[2].noCachedValue);
        EXPECT_TRUE(table->rows[3].cells[2].noCachedValue);
    }
}

TEST(ImportFiles, SerialDates)
{
    // Serial 61 is the first day after the 29 February 1900 that spreadsheets count although it
    // never existed; from here on, counting from 1899-12-30 gives the right day.
    EXPECT_EQ(SerialDateText(61, false), "1900-03-01 00:00:00");
    EXPECT_EQ(SerialDateText(45000.5, false), "2023-03-15 12:00:00");
    EXPECT_EQ(SerialDateText(0, true), "1904-01-01 00:00:00");
    // The same moment as 45000.5 above, 1462 days lower in the 1904 system.
    EXPECT_EQ(SerialDateText(43538.5, true), "2023-03-15 12:00:00");
}

// One file to refuse, with the limits it is read under; an empty {} in the table keeps the default
// limits.
struct Refusal
{
    const char* name;
    std::string bytes;
    Limits limits;
    const char* message; // a part of it
};

TEST(ImportFiles, RefusedFilesSayWhy)
{
    const std::string ole = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    // Starts with the same bytes as the old workbook case, so the stream name added below is what
    // must tell the two apart.
    std::string encrypted = ole + std::string(200, '\0');
    // The first two bytes, where a byte order mark would stand, are cut to leave the bare name.
    const std::string streamName = fx::Utf16(fx::Utf16Order::Little, "EncryptionInfo").substr(2);
    encrypted += streamName;
    fx::Sheet big;
    big.rows.push_back({fx::Inline("Receipt No.")});
    // One part of 3 MiB of the same byte: it packs a thousand to one.
    big.padding = std::string(3u << 20, ' ');
    fx::Sheet rows;
    // Twelve rows against a limit of 10, as in the CSV case.
    for (int i = 0; i < 12; ++i)
        rows.rows.push_back({fx::Number(std::to_string(i + 1))});
    Limits small;
    small.rows = 10;
    Limits tiny;
    // The file for this limit has 101 bytes, one too many.
    tiny.fileBytes = 100;
    const Refusal cases[] = {
        {"old xls", ole + std::string(600, 'x'), {}, "Old Excel workbooks (.xls) cannot be read"},
        {"encrypted xlsx", encrypted, {}, "This workbook is encrypted"},
        {"zip bomb", fx::Xlsx(big), {}, "unpacks to far more than it takes packed"},
        {"too many sheet rows", fx::Xlsx(rows), small, "more than 10 rows"},
        {"too many CSV rows", std::string("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n"), small, "more than 10 rows"},
        {"too large", std::string(101, 'a'), tiny, "larger than"},
        {"zip that is no workbook", fx::ZipOf({{"readme.txt", "hello"}}), {}, "not an XLSX workbook"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = ReadTable(c.bytes, c.limits);
        // Stops here if the file was accepted, because there would be no error to read on the next
        // line.
        ASSERT_FALSE(table);
        EXPECT_NE(table.error().message.find(c.message), std::string::npos) << table.error().message;
    }
    // The unpacked-size cap holds whatever the directory claims.
    Limits unpacked;
    unpacked.unzippedBytes = 1000;
    // Raised far above what the padding reaches, so the ratio check cannot refuse the file before
    // the size cap of 1000 bytes does.
    unpacked.ratio = 1'000'000;
    auto capped = ReadTable(fx::Xlsx(big), unpacked);
    ASSERT_FALSE(capped);
    EXPECT_NE(capped.error().message.find("unpacks to more than"), std::string::npos) << capped.error().message;
}

TEST(ImportFiles, Sha256)
{
    // The well-known digest of "abc", in lower-case hex.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
