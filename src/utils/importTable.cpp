/*
 * Turns the bytes of a CSV or XLSX file into a Table of trimmed text cells, under limits on file
 * size, rows and unpacked bytes. ReadTable chooses the path by the leading bytes. The CSV path
 * decodes the text, picks a separator from the first rows and splits. The XLSX path opens the
 * archive in memory and reads the workbook, its relationships, shared strings and styles before
 * the sheet, because cells point into the strings and styles by index. Blank rows are dropped, but
 * the rows kept carry their line or row number in the file. Refusals carry a message that tells
 * the user what is wrong.
 */
#include "utils/importTable.h"

#include "models/datetime.h"

#include <QCryptographicHash>
#include <QString>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <zip.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

namespace kivora::imports {
namespace {

Error Refused(std::string message)
{
    return Error{Error::kInvalid, std::move(message)};
}

constexpr std::string_view kXlsMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};
constexpr std::string_view kZipMagic{"PK\x03\x04", 4};

// Whole binary megabytes, rounded down: 1,572,864 bytes print as "1 MB".
std::string MiB(std::uint64_t bytes)
{
    return std::to_string(bytes >> 20) + " MB";
}

// ---- CSV ----------------------------------------------------------------------------------------------

// Splits RFC 4180 text into rows: fields in double quotes may hold separators, line ends and doubled quotes.
// `maxRows` stops early (0: no limit); `tooMany` says a row was left over.
std::vector<Row> SplitCsv(std::string_view text, char separator, std::size_t maxRows, bool* tooMany = nullptr)
{
    std::vector<Row> rows;
    Row row;
    std::string field;
    // `quoted` is true between the quotes. `fieldStarted` is set by an opening quote or a
    // character other than a space, so a field can have started and still be empty ("").
    // `rowHasText` decides whether the row is kept.
    bool quoted = false, fieldStarted = false, rowHasText = false;
    int line = 1;
    row.line = 1;
    const auto endField = [&] {
        if (field.find_first_not_of(" \t") != std::string::npos)
            rowHasText = true; // a line of spaces is as empty as an empty one
        row.cells.push_back(Cell{std::move(field)});
        field.clear();
        fieldStarted = false;
    };
    const auto endRow = [&]() -> bool {
        endField();
        if (rowHasText) {
            // Tested only when one more row with text arrives: a file of exactly `maxRows` rows,
            // even with blank lines after them, does not set `tooMany`.
            if (maxRows != 0 && rows.size() == maxRows) {
                if (tooMany)
                    *tooMany = true;
                return false;
            }
            rows.push_back(std::move(row));
        }
        row = Row{};
        // The scan has already counted the line end, so this is the line the next row starts on. A
        // row whose quoted field spans several lines keeps its first line.
        row.line = line;
        rowHasText = false;
        return true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // A doubled quote stands for one quote and the field goes on: "a ""b""" in the
                // file reads as a "b".
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == '\n')
                    ++line;
                field += c;
            }
            continue;
        }
        // A quote opens a quoted field only as the field's first character; in 5" pipe it is kept
        // as text. Marking the row as having text keeps a row that holds nothing but "".
        if (c == '"' && !fieldStarted && field.empty()) {
            quoted = true;
            fieldStarted = true;
            rowHasText = true;
        } else if (c == separator) {
            endField();
        } else if (c == '\r' || c == '\n') {
            // CR LF is taken as one line end; without the skip it would count two lines and shift
            // the numbers of later rows. A lone CR ends a row too.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            ++line;
            if (!endRow())
                return rows;
        } else {
            field += c;
            if (c != ' ')
                fieldStarted = true;
        }
    }
    // Stores a last row that has no line end after it. After a final line end nothing is pending,
    // so no empty row is added.
    if (!field.empty() || fieldStarted || !row.cells.empty())
        endRow();
    return rows;
}

// Takes off spaces and tabs only; line ends kept from a quoted field stay. Text of nothing but
// spaces becomes empty.
std::string TrimText(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return std::string(s.substr(b, e - b));
}

// ---- XLSX ---------------------------------------------------------------------------------------------

struct ZipCloser
{
    // Discarding closes the archive without writing anything back, which suits one that is only
    // read.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// One Workbook serves all the parts of a file, so `read` adds up across them and the cap holds for
// the workbook as a whole. Both pointers are borrowed and must outlive it.
struct Workbook
{
    zip_t* zip = nullptr;
    const Limits* limits = nullptr;
    std::uint64_t read = 0; // uncompressed bytes taken so far, against the cap

    // One part, read under the caps whatever its directory entry claims; nullopt when it is not there.
    Result<std::optional<std::string>> Part(const std::string& name)
    {
        zip_stat_t st;
        zip_stat_init(&st);
        // Names match in any letter case. A part that is not found is an empty optional and not an
        // error: the caller decides which parts it can do without.
        if (zip_stat(zip, name.c_str(), ZIP_FL_NOCASE, &st) != 0)
            return std::optional<std::string>{};
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return std::unexpected(Refused("This workbook is encrypted: save it without a password, or as CSV."));
        // Compares the sizes the archive states, before anything is unpacked: 10 MiB packed into
        // 50 KiB is a ratio of 204. Parts up to 1 MiB are let through, as small repetitive XML
        // packs very tightly. The `max` avoids a division by zero.
        if ((st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) && st.size > (1u << 20) &&
            st.size / std::max<std::uint64_t>(st.comp_size, 1) > limits->ratio)
            return std::unexpected(
                Refused("This workbook's part " + name + " unpacks to far more than it takes packed; it is not read."));
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(zip, name.c_str(), ZIP_FL_NOCASE));
        if (!file)
            return std::unexpected(Refused("This workbook cannot be read (" + name + ": " + zip_strerror(zip) +
                                           "). Save it again as XLSX or CSV."));
        std::string out;
        std::array<char, 64 * 1024> buffer;
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0)
                return std::unexpected(
                    Refused("This workbook cannot be read (" + name + "). Save it again as XLSX or CSV."));
            if (n == 0)
                break;
            // Counts the bytes really unpacked, before they are appended, so `out` never grows
            // past the cap even when the stated sizes are wrong or absent.
            read += static_cast<std::uint64_t>(n);
            if (read > limits->unzippedBytes)
                return std::unexpected(
                    Refused("This workbook unpacks to more than " + MiB(limits->unzippedBytes) + "; it is not read."));
            out.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return std::optional<std::string>(std::move(out));
    }
};

// XML writes a true flag either way; a missing attribute is empty and so counts as false.
bool IsTrue(QStringView v)
{
    return v == u"1" || v == u"true";
}

// The text of the <si> or <is> element the reader stands on: its <t>, or its runs' <t>, phonetic runs left out.
std::string StringItem(QXmlStreamReader& xml)
{
    QString text;
    // Copied, because the reader's name changes with each `readNext`. The same function ends at
    // </si> for a shared string and at </is> for an inline one.
    const QString end = xml.name().toString();
    // Text inside <rPh> is a pronunciation hint, not part of the value. Runs are joined without a
    // gap: <t>AB</t> and <t>C</t> in two runs give "ABC".
    int phonetic = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"rPh")
                ++phonetic;
            else if (xml.name() == u"t" && phonetic == 0)
                text += xml.readElementText();
        } else if (xml.isEndElement()) {
            if (xml.name() == u"rPh")
                --phonetic;
            else if (xml.name() == end)
                break;
        }
    }
    return text.toStdString();
}

std::vector<std::string> SharedStrings(const std::string& xmlText)
{
    // Cells name a string by its position, so an empty <si> must be added too, or every later
    // index would be off by one.
    std::vector<std::string> strings;
    // `fromRawData` does not copy: the text must stay alive and unchanged while the reader is in
    // use.
    QXmlStreamReader xml(QByteArray::fromRawData(xmlText.data(), static_cast<qsizetype>(xmlText.size())));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"si")
            strings.push_back(StringItem(xml));
    }
    return strings;
}

// Whether a number format shows a date or a time: the built-in ones, or a format code with day, month, year,
// hour or second letters outside quotes and brackets.
bool IsDateFormat(int id, const std::map<int, std::string>& custom)
{
    if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47))
        return true;
    const auto found = custom.find(id);
    if (found == custom.end())
        return false;
    // Examples: dd/mm/yyyy is a date at its first letter; 0.00 "days" is not, as its letters are
    // quoted; [Red]0.00 is not, as they are in brackets; [h]:mm is one through the m after the
    // bracket.
    bool inQuote = false;
    int bracket = 0;
    const std::string& code = found->second;
    // A backslash, underscore or star takes the next character as a literal or a filler, so that
    // character is skipped and cannot pass for a date letter.
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"')
            inQuote = !inQuote;
        else if (inQuote)
            continue;
        else if (c == '\\' || c == '_' || c == '*')
            ++i;
        else if (c == '[')
            ++bracket;
        else if (c == ']')
            --bracket;
        else if (bracket == 0 && std::string_view("dmyhsDMYHS").find(c) != std::string_view::npos)
            return true;
    }
    return false;
}

// For each cell style index, whether it shows a date.
std::vector<bool> DateStyles(const std::string& xmlText)
{
    std::map<int, std::string> custom;
    std::vector<int> formats;
    QXmlStreamReader xml(QByteArray::fromRawData(xmlText.data(), static_cast<qsizetype>(xmlText.size())));
    // The styles part has <xf> elements in other lists too, such as cellStyleXfs. A cell's style
    // index counts only those in <cellXfs>, so taking others would shift the indexes.
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"numFmt")
                custom[xml.attributes().value(QLatin1String("numFmtId")).toInt()] =
                    xml.attributes().value(QLatin1String("formatCode")).toString().toStdString();
            else if (xml.name() == u"cellXfs")
                inCellXfs = true;
            else if (inCellXfs && xml.name() == u"xf")
                formats.push_back(xml.attributes().value(QLatin1String("numFmtId")).toInt());
        } else if (xml.isEndElement() && xml.name() == u"cellXfs") {
            inCellXfs = false;
        }
    }
    // Formats are judged after the whole part is read, when all the custom codes are known.
    std::vector<bool> dates;
    for (int id : formats)
        dates.push_back(IsDateFormat(id, custom));
    return dates;
}

// The column index of a cell reference ("C12" is 2); -1 when there is none.
int ColumnOf(QStringView ref)
{
    // Letters count in base 26 with A as 1, and the result is made zero-based at the end: "AB12"
    // is 1 * 26 + 2 = 28, so index 27.
    int column = 0;
    qsizetype i = 0;
    for (; i < ref.size() && ref[i].isLetter(); ++i)
        column = column * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
    return i == 0 ? -1 : column - 1;
}

std::string NumberText(const QString& value)
{
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return value.toStdString();
    // A sum kept in binary (0.1 + 0.2) is shown to the cent it means.
    const double cents = std::round(d * 100) / 100;
    // 0.30000000000000004 is within 1e-7 of 0.3 and becomes 0.3. 12.345 is about half a cent from
    // the nearest cent, so it is passed on with its third decimal.
    return FormatAmount(std::fabs(d - cents) < 1e-7 ? cents : d);
}

std::string IsoDateText(const QString& value)
{
    // "2024-03-05T14:22:33" (or with fractions and a zone): the digits as written.
    std::string s = value.left(19).toStdString();
    // With the cut at 19 characters, "2024-03-05T14:22:33.5Z" becomes "2024-03-05 14:22:33"; a
    // date alone gets midnight below. This is the same layout SerialDateText gives, so later code
    // meets one form.
    if (s.size() >= 11 && s[10] == 'T')
        s[10] = ' ';
    if (s.size() == 10)
        s += " 00:00:00";
    return s;
}

// Walks the sheet once, placing each cell at its column index, so that a column means the same
// thing in every row even where the file leaves out empty cells.
Result<Table> SheetRows(const std::string& xmlText, const std::vector<std::string>& strings,
                        const std::vector<bool>& dateStyles, bool from1904, const Limits& limits)
{
    Table table{"XLSX", {}};
    QXmlStreamReader xml(QByteArray::fromRawData(xmlText.data(), static_cast<qsizetype>(xmlText.size())));
    Row row;
    int nextRowNumber = 1;
    int nextColumn = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"row") {
            row = Row{};
            const QStringView r = xml.attributes().value(QLatin1String("r"));
            // A row without a number follows the one before: after row 5 it is row 6. Numbers
            // skipped in the file stay skipped, so `line` matches what the spreadsheet shows.
            row.line = r.isEmpty() ? nextRowNumber : r.toInt();
            nextRowNumber = row.line + 1;
            nextColumn = 0;
        } else if (xml.isEndElement() && xml.name() == u"row") {
            // A row is kept if some cell has text or a formula without a stored result; dropping
            // the latter would hide that a value is missing.
            const bool hasText =
                std::ranges::any_of(row.cells, [](const Cell& c) { return !c.text.empty() || c.noCachedValue; });
            if (hasText) {
                if (table.rows.size() == limits.rows)
                    return std::unexpected(Refused("The sheet has more than " + std::to_string(limits.rows) +
                                                   " rows; split it into smaller files."));
                table.rows.push_back(std::move(row));
            }
            row = Row{};
        } else if (xml.isStartElement() && xml.name() == u"c") {
            const auto attributes = xml.attributes();
            const int ref = ColumnOf(attributes.value(QLatin1String("r")));
            // A cell without a reference goes right after the previous one: after C (index 2) it
            // takes index 3.
            const int column = ref >= 0 ? ref : nextColumn;
            nextColumn = column + 1;
            // 16383 is the index of XFD, the last column of an XLSX sheet. The check also bounds
            // the `resize` below, which would otherwise follow whatever column the file names.
            if (column > 16383)
                return std::unexpected(Refused("The sheet has a cell beyond its last column."));
            const QString type = attributes.value(QLatin1String("t")).toString();
            const int style = attributes.value(QLatin1String("s")).toInt();
            bool formula = false, hasValue = false;
            QString value;
            std::string inlineText;
            // Reads up to the matching </c>. Formulas are not worked out: their text is skipped
            // and the stored result in <v> is used. Unknown children are skipped whole, so nothing
            // nested in them is taken for a value.
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement()) {
                    if (xml.name() == u"f") {
                        formula = true;
                        xml.skipCurrentElement();
                    } else if (xml.name() == u"v") {
                        value = xml.readElementText();
                        hasValue = true;
                    } else if (xml.name() == u"is") {
                        inlineText = StringItem(xml);
                        hasValue = true;
                    } else {
                        xml.skipCurrentElement();
                    }
                } else if (xml.isEndElement() && xml.name() == u"c") {
                    break;
                }
            }
            Cell cell;
            if (type == u"s") {
                // For type "s" the value is a position in the shared strings; one outside the list
                // leaves the cell empty.
                const int index = value.toInt();
                if (hasValue && index >= 0 && static_cast<std::size_t>(index) < strings.size())
                    cell.text = strings[static_cast<std::size_t>(index)];
            } else if (type == u"inlineStr") {
                cell.text = inlineText;
            } else if (type == u"str" || type == u"e") {
                cell.text = value.toStdString();
            } else if (type == u"b") {
                cell.text = value == u"1" ? "TRUE" : "FALSE";
            } else if (type == u"d") {
                cell.text = IsoDateText(value);
                cell.date = true;
            } else if (hasValue) {
                // The file stores dates as plain numbers, and only the cell's style tells them
                // apart. A style index beyond the list counts as no date, so the number is shown
                // as a number.
                const bool isDate = style >= 0 && static_cast<std::size_t>(style) < dateStyles.size() &&
                                    dateStyles[static_cast<std::size_t>(style)];
                bool ok = false;
                const double number = value.toDouble(&ok);
                if (isDate && ok) {
                    cell.text = SerialDateText(number, from1904);
                    cell.date = true;
                } else {
                    cell.text = NumberText(value);
                }
            }
            // Set for a formula saved without its result, so that an empty text here can be told
            // from a truly empty cell.
            cell.noCachedValue = formula && !hasValue;
            // Fills any gap with empty cells: D (index 3) straight after A grows the row to 4,
            // with B and C empty. A row that is already long enough is not cut.
            if (row.cells.size() <= static_cast<std::size_t>(column))
                row.cells.resize(static_cast<std::size_t>(column) + 1);
            row.cells[static_cast<std::size_t>(column)] = std::move(cell);
        }
    }
    // `atEnd` is true after a parse error as well, so the loop ends the same way; without this
    // test a damaged sheet would pass as a shorter one.
    if (xml.hasError())
        return std::unexpected(Refused("The workbook's sheet cannot be read (" + xml.errorString().toStdString() +
                                       "). Save it again as XLSX or CSV."));
    return table;
}

// The first sheet's part, from the workbook's relationships; the 1904 flag beside it.
struct FirstSheet
{
    // Used when the workbook names no sheet relationship, or when that relationship cannot be
    // found.
    std::string part = "xl/worksheets/sheet1.xml";
    bool from1904 = false;
};

FirstSheet FindFirstSheet(const std::optional<std::string>& workbookXml, const std::optional<std::string>& relsXml)
{
    FirstSheet first;
    if (!workbookXml)
        return first;
    // The first <sheet> fills this and later ones are passed over. The attribute is matched by its
    // local name, so `r:id` is found under any prefix and `sheetId` is not mistaken for it.
    QString relationId;
    QXmlStreamReader xml(QByteArray::fromRawData(workbookXml->data(), static_cast<qsizetype>(workbookXml->size())));
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"workbookPr")
            first.from1904 = IsTrue(xml.attributes().value(QLatin1String("date1904")));
        else if (xml.name() == u"sheet" && relationId.isEmpty())
            for (const auto& a : xml.attributes())
                if (a.name() == u"id")
                    relationId = a.value().toString();
    }
    if (relationId.isEmpty() || !relsXml)
        return first;
    QXmlStreamReader rels(QByteArray::fromRawData(relsXml->data(), static_cast<qsizetype>(relsXml->size())));
    while (!rels.atEnd()) {
        rels.readNext();
        if (rels.isStartElement() && rels.name() == u"Relationship" &&
            rels.attributes().value(QLatin1String("Id")) == relationId) {
            // Archive names have no leading slash, and a relative target starts from the
            // workbook's folder: "/xl/worksheets/sheet2.xml" and "worksheets/sheet2.xml" both give
            // "xl/worksheets/sheet2.xml".
            QString target = rels.attributes().value(QLatin1String("Target")).toString();
            if (target.startsWith(u'/'))
                first.part = target.mid(1).toStdString();
            else
                first.part = "xl/" + target.toStdString();
        }
    }
    return first;
}

} // namespace

const std::string& Row::Text(std::size_t column) const
{
    // A static string gives the returned reference something to refer to when the row is shorter
    // than the column asked for; such a cell reads as blank.
    static const std::string empty;
    return column < cells.size() ? cells[column].text : empty;
}

Result<std::string> ReadFileBytes(const std::string& path, const Limits& limits)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(Refused("Cannot open " + path + "."));
    std::string bytes;
    std::array<char, 64 * 1024> buffer;
    while (in) {
        in.read(buffer.data(), buffer.size());
        // The last read usually comes up short and ends the loop; `gcount` still tells how many
        // bytes it brought, so the tail is not lost. The size is tested on each block, so a huge
        // file is given up early.
        bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > limits.fileBytes)
            return std::unexpected(
                Refused("The file is larger than " + MiB(limits.fileBytes) + "; split it into smaller files."));
    }
    // Reaching the end also sets the stream's fail flag, so only `bad` marks a real read error.
    if (in.bad())
        return std::unexpected(Refused("Cannot read " + path + "."));
    return bytes;
}

Result<std::string> DecodeText(std::string_view bytes)
{
    const auto decode = [](QStringConverter::Encoding encoding, std::string_view data) -> Result<std::string> {
        // The whole text is decoded in one call, so the stateless flag makes a character cut off
        // at the end an error instead of waiting for more bytes.
        QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
        const QString text = decoder(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())));
        if (decoder.hasError())
            return std::unexpected(Refused("The file's text is not valid UTF-16."));
        return text.toStdString();
    };
    // The byte order mark chooses the decoding and is itself removed, or it would stick to the
    // first header's name. Only UTF-16 is converted; other text goes on as its own bytes.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return std::string(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE"))
        return decode(QStringConverter::Utf16LE, bytes.substr(2));
    if (bytes.starts_with("\xFE\xFF"))
        return decode(QStringConverter::Utf16BE, bytes.substr(2));
    return std::string(bytes);
}

char DetectSeparator(std::string_view text)
{
    // The separator that gives the most rows with one and the same number of fields (above one).
    char best = ',';
    std::size_t bestScore = 0, bestWidth = 0;
    for (const char separator : {',', ';', '\t'}) {
        // The first 60 rows with text are enough to judge by, and spare a large file three full
        // splits.
        const std::vector<Row> rows = SplitCsv(text, separator, 60);
        std::map<std::size_t, std::size_t> widths;
        for (const Row& row : rows)
            if (row.cells.size() > 1)
                ++widths[row.cells.size()];
        for (const auto& [width, count] : widths) {
            // Ten rows of a;b;c,d score 10 at width 2 for the comma and 10 at width 3 for the
            // semicolon, so the wider one wins. On a full tie the earlier candidate stays, and a
            // file of one column keeps the comma.
            if (count > bestScore || (count == bestScore && width > bestWidth)) {
                best = separator;
                bestScore = count;
                bestWidth = width;
            }
        }
    }
    return best;
}

Result<Table> ReadCsv(std::string_view bytes, const Limits& limits)
{
    auto text = DecodeText(bytes);
    if (!text)
        return std::unexpected(text.error());
    const char separator = DetectSeparator(*text);
    bool tooMany = false;
    Table table{"CSV", SplitCsv(*text, separator, limits.rows, &tooMany)};
    if (tooMany)
        return std::unexpected(
            Refused("The file has more than " + std::to_string(limits.rows) + " rows; split it into smaller files."));
    // Trimming comes after splitting, so spaces inside quotes at either end of a field go too.
    for (Row& row : table.rows)
        for (Cell& cell : row.cells)
            cell.text = TrimText(cell.text);
    return table;
}

Result<Table> ReadXlsx(std::string_view bytes, const Limits& limits)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: `bytes` is not copied and must outlive the archive
    // opened on it.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source)
        return std::unexpected(Refused("The workbook cannot be opened."));
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!zip) {
        // Opening takes over the source only when it succeeds, so on failure it is freed here. The
        // message is copied into a string before `zip_error_fini` releases it.
        zip_source_free(source);
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(Refused("The workbook cannot be opened (" + why + "). Save it again as XLSX or CSV."));
    }
    zip_error_fini(&error);
    Workbook book{zip.get(), &limits};

    auto workbookXml = book.Part("xl/workbook.xml");
    if (!workbookXml)
        return std::unexpected(workbookXml.error());
    // Other formats are zip archives too; the workbook part is what tells an XLSX file from them.
    if (!*workbookXml)
        return std::unexpected(Refused("This file is a zip archive but not an XLSX workbook."));
    auto relsXml = book.Part("xl/_rels/workbook.xml.rels");
    if (!relsXml)
        return std::unexpected(relsXml.error());
    const FirstSheet first = FindFirstSheet(*workbookXml, *relsXml);

    auto stringsXml = book.Part("xl/sharedStrings.xml");
    if (!stringsXml)
        return std::unexpected(stringsXml.error());
    auto stylesXml = book.Part("xl/styles.xml");
    if (!stylesXml)
        return std::unexpected(stylesXml.error());
    auto sheetXml = book.Part(first.part);
    if (!sheetXml)
        return std::unexpected(sheetXml.error());
    if (!*sheetXml)
        return std::unexpected(Refused("The workbook has no sheet to read."));
    // Strings and styles may be missing: a sheet of numbers needs no strings, and without styles
    // no number is taken for a date.
    const std::vector<std::string> strings = *stringsXml ? SharedStrings(**stringsXml) : std::vector<std::string>{};
    const std::vector<bool> dates = *stylesXml ? DateStyles(**stylesXml) : std::vector<bool>{};
    auto table = SheetRows(**sheetXml, strings, dates, first.from1904, limits);
    if (!table)
        return table;
    for (Row& row : table->rows)
        for (Cell& cell : row.cells)
            cell.text = TrimText(cell.text);
    return table;
}

Result<Table> ReadTable(std::string_view bytes, const Limits& limits)
{
    // Tested again here for callers that pass bytes they did not get from ReadFileBytes.
    if (bytes.size() > limits.fileBytes)
        return std::unexpected(
            Refused("The file is larger than " + MiB(limits.fileBytes) + "; split it into smaller files."));
    if (bytes.starts_with(kXlsMagic)) {
        // An encrypted XLSX is kept in the old compound-file wrapper, with its EncryptionInfo stream.
        const std::string_view marker{"E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28};
        // The marker is the stream's name in UTF-16, 14 letters of two bytes each. Its length of
        // 28 is given because a plain literal would end at the first zero byte.
        if (bytes.find(marker) != std::string_view::npos)
            return std::unexpected(Refused("This workbook is encrypted: save it without a password, or as CSV."));
        return std::unexpected(Refused(
            "Old Excel workbooks (.xls) cannot be read: save the file as CSV or as an Excel workbook (.xlsx)."));
    }
    if (bytes.starts_with(kZipMagic))
        return ReadXlsx(bytes, limits);
    return ReadCsv(bytes, limits);
}

// For callers that need only the table; the preview reads the bytes itself because it also hashes
// them.
Result<Table> ReadTableFile(const std::string& path, const Limits& limits)
{
    auto bytes = ReadFileBytes(path, limits);
    if (!bytes)
        return std::unexpected(bytes.error());
    return ReadTable(*bytes, limits);
}

std::string SerialDateText(double serial, bool from1904)
{
    // Serials count days. The 1900 system counts a 29 February 1900 that did not exist, so
    // starting from 30 December 1899 makes serials from 61 (1 March 1900) come out right: 45356.5
    // is "2024-03-05 12:00:00". In the 1904 system day 0 is 1 January 1904.
    const DateTime base = from1904 ? DateTime::FromCivil(1904, 1, 1) : DateTime::FromCivil(1899, 12, 30);
    // A time of day is a binary fraction that may fall just short of its second; rounding, not
    // cutting, keeps 14:22:33 from showing as 14:22:32.
    const auto seconds = static_cast<std::int64_t>(std::llround(serial * 86400.0));
    const DateTime t{base.ms + seconds * 1000};
    const DateTime::Civil c = t.ToCivil();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return text;
}

// Lower-case hex, 64 characters. The same content gives the same text whatever the file is called,
// and one changed byte gives another.
std::string Sha256Hex(std::string_view bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

} // namespace kivora::imports
