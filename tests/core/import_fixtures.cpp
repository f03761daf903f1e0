/*
 * Builds small import files for tests: text as UTF-16, zip archives and spreadsheets in the xlsx
 * layout. Helpers such as Shared and Formula fill an XCell; Xlsx turns a sheet of them into XML
 * parts and passes these to ZipOf, which packs them through a temporary file and returns the
 * bytes. WriteTemporary puts given bytes on disk under a chosen name. Failures that libzip reports
 * are thrown as std::runtime_error.
 */
#include "core/import_fixtures.h"

#include <QString>

#include <zip.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace kivora::testing {
namespace {

// Works byte by byte, which suits UTF-8: the bytes of a multi-byte character never equal these
// four ASCII ones. Doing it in one pass keeps the ampersand of an entity just written from being
// escaped again.
std::string Escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Turns a zero-based column into letters, last letter first: 0 gives A, 25 gives Z. For 26, n
// starts at 27, adds A, becomes 26 / 26 = 1, adds A again and ends at 0, giving AA. The 1 is taken
// off before each division because these letters have no zero digit.
std::string ColumnName(std::size_t column)
{
    std::string name;
    for (std::size_t n = column + 1; n > 0; n = (n - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

// The byte order mark comes first, then two bytes for each UTF-16 unit; a character outside the
// basic plane is two units, each written in the chosen order. "A" becomes FF FE 41 00 in
// little-endian order and FE FF 00 41 in big-endian.
std::string Utf16(Utf16Order order, std::string_view utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    std::string out = order == Utf16Order::Little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += order == Utf16Order::Little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

XCell Shared(std::string text)
{
    return {XCell::Kind::Shared, std::move(text), {}};
}
XCell Inline(std::string text)
{
    return {XCell::Kind::Inline, std::move(text), {}};
}
XCell Text(std::string text)
{
    return {XCell::Kind::Text, std::move(text), {}};
}
XCell Number(std::string number)
{
    return {XCell::Kind::Number, std::move(number), {}};
}
XCell DateSerial(double serial)
{
    char text[64];
    // Ten significant digits leave five decimals for a five-digit day number: 45292.123456 becomes
    // 45292.12346. One step of the last digit is 0.864 seconds, so a time of day survives to
    // within about half a second.
    std::snprintf(text, sizeof text, "%.10g", serial);
    return {XCell::Kind::DateSerial, text, {}};
}
XCell IsoDate(std::string text)
{
    return {XCell::Kind::IsoDate, std::move(text), {}};
}
// The cached result goes into value and the expression into formula, the reverse of the argument
// order.
XCell Formula(std::string formula, std::string cached)
{
    return {XCell::Kind::Formula, std::move(cached), std::move(formula)};
}

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& parts)
{
    // Together with the process id, this keeps the file names of parallel processes and threads
    // apart.
    static std::atomic<int> serial{0};
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kivora-zip-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".zip"))
                                 .string();
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        throw std::runtime_error("cannot create " + path);
    for (const auto& [name, content] : parts) {
        // libzip copies the buffer only when the archive is written: keep the bytes alive until then.
        zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
        // No overwrite flag is given, so a second part of the same name is refused and throws.
        if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("cannot add " + name);
    }
    if (zip_close(zip) != 0)
        throw std::runtime_error("cannot write " + path);
    std::string bytes = ReadAll(path);
    std::filesystem::remove(path);
    return bytes;
}

// Number, DateSerial and IsoDate values, cached formula results and the padding go in unescaped,
// so they must already be valid in XML. The padding sits inside an XML comment and cannot hold two
// hyphens in a row.
std::string Xlsx(const Sheet& sheet)
{
    std::vector<std::string> strings;
    std::map<std::string, std::size_t> stringIndex;
    std::string rows;
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
        rows += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
            const XCell& cell = sheet.rows[r][c];
            const std::string ref = ColumnName(c) + std::to_string(r + 1);
            switch (cell.kind) {
            case XCell::Kind::Shared: {
                // A repeated text keeps its first index: a, b, a gives 0, 1, 0. strings holds each
                // text once in index order, which is how the cell's number finds its entry in the
                // shared table.
                auto [it, added] = stringIndex.emplace(cell.value, strings.size());
                if (added)
                    strings.push_back(cell.value);
                rows += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(it->second) + "</v></c>";
                break;
            }
            case XCell::Kind::Inline:
                rows += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + Escape(cell.value) + "</t></is></c>";
                break;
            case XCell::Kind::Text:
                rows += "<c r=\"" + ref + "\" t=\"str\"><v>" + Escape(cell.value) + "</v></c>";
                break;
            case XCell::Kind::Number:
                rows += "<c r=\"" + ref + "\"><v>" + cell.value + "</v></c>";
                break;
            case XCell::Kind::DateSerial:
                // Style 2 is the third cell format in the styles part, counted from zero, the one
                // with date format 164. That style is all that sets this cell apart from a plain
                // number.
                rows += "<c r=\"" + ref + "\" s=\"2\"><v>" + cell.value + "</v></c>";
                break;
            case XCell::Kind::IsoDate:
                rows += "<c r=\"" + ref + "\" t=\"d\"><v>" + cell.value + "</v></c>";
                break;
            case XCell::Kind::Formula:
                rows += "<c r=\"" + ref + "\"><f>" + Escape(cell.formula) + "</f>" +
                        (cell.value.empty() ? std::string() : "<v>" + cell.value + "</v>") + "</c>";
                break;
            }
        }
        rows += "</row>";
    }
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::string shared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + ns + "\">";
    for (const std::string& s : strings)
        shared += "<si><t>" + Escape(s) + "</t></si>";
    shared += "</sst>";
    // The parts have to agree: rId7 in the workbook leads through the relationships part to
    // worksheets/statement.xml, relative to xl.
    return ZipOf({
        {"[Content_Types].xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                                "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"></Types>"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
             "\"><workbookPr" + (sheet.from1904 ? " date1904=\"1\"" : "") +
             "/><sheets><sheet name=\"Statement\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId7\" Type=\"" +
             rel + "/worksheet\" Target=\"worksheets/statement.xml\"/></Relationships>"},
        {"xl/styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + ns +
                              "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd\\-mm\\-yyyy "
                              "hh:mm:ss\"/></numFmts><cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf "
                              "numFmtId=\"4\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"},
        {"xl/sharedStrings.xml", shared},
        {"xl/worksheets/statement.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + ns +
                                            "\"><!--" + sheet.padding + "--><sheetData>" + rows +
                                            "</sheetData></worksheet>"},
    });
}

// Each call gets its own folder, so the file bears exactly the given name and two calls with the
// same name do not collide.
std::string WriteTemporary(std::string_view name, std::string_view bytes)
{
    static std::atomic<int> serial{0};
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("kivora-import-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / std::string(name)).string();
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace kivora::testing
