/*
 * Turns a Printable into lines for a CSV file or into a PDF, and builds the path to save one
 * under. CsvLines keeps the texts whole and leaves the layout fields out. Render opens the
 * document and writes the title, then hands each section to PrintSection, which scales the columns
 * to the page and cuts texts with Fitted. Widths are measured on the document itself, so the font
 * must be set before a text is fitted.
 */
#include "utils/reports/table.h"

#include "helpers/pdf.h"

#include <cstdio>
#include <filesystem>
#include <numeric>

namespace kivora::reports {

std::vector<std::vector<std::string>> CsvLines(const Printable& report)
{
    std::vector<std::vector<std::string>> lines;
    lines.push_back({report.title});
    for (const std::string& line : report.lines)
        lines.push_back({line});
    for (const Section& section : report.sections) {
        // This also puts an empty line between the report's own lines and the first section.
        lines.push_back({});
        if (!section.heading.empty())
            lines.push_back({section.heading});
        for (const std::string& note : section.notes)
            lines.push_back({note});
        lines.push_back(section.columns);
        for (const auto& row : section.rows)
            lines.push_back(row);
    }
    return lines;
}

namespace {

using pdf::Align;
using pdf::Border;
using pdf::Next;

// The text cut so it fits the width, with an ellipsis where it was cut.
std::string Fitted(const pdf::Document& doc, const std::string& text, double width)
{
    if (doc.StringWidth(text) <= width)
        return text;
    std::string cut = text;
    // When not even one character fits beside the dots, the loop ends with an empty text and the
    // result is "..." alone, even in a column narrower than that.
    while (!cut.empty() && doc.StringWidth(cut + "...") > width) {
        // One whole UTF-8 character: its continuation bytes, then its first byte.
        unsigned char removed = 0;
        do {
            removed = static_cast<unsigned char>(cut.back());
            cut.pop_back();
        } while (!cut.empty() && (removed & 0xC0) == 0x80);
    }
    return cut + "...";
}

void PrintSection(pdf::Document& doc, const Section& section, double fullWidth, double pageHeight)
{
    constexpr double kRowHeight = 6;
    if (!section.heading.empty()) {
        doc.SetFont("Arial", "B", 11);
        doc.Cell(fullWidth, 8, section.heading, Border::None, Align::Left, Next::NewLine);
    }
    doc.SetFont("Arial", "I", 9);
    for (const std::string& note : section.notes)
        doc.Cell(fullWidth, 5, note, Border::None, Align::Left, Next::NewLine);
    // A section without columns prints its heading and notes only; its rows are not drawn, and the
    // division by the sum of the widths is never reached.
    if (section.columns.empty())
        return;

    std::vector<double> widths = section.widths;
    // A column without a width gets 1, and widths beyond the last column are dropped. Widths 2, 1,
    // 1 on a full width of 180 become 90, 45 and 45.
    widths.resize(section.columns.size(), 1);
    const double sum = std::accumulate(widths.begin(), widths.end(), 0.0);
    for (double& w : widths)
        w = w / sum * fullWidth;
    const double fontSize = section.columns.size() > 10 ? 7 : 8;
    const double inset = 2 * pdf::Document::kCellMargin;

    const auto header = [&] {
        doc.SetFont("Arial", "B", fontSize);
        for (std::size_t i = 0; i < section.columns.size(); ++i)
            doc.Cell(widths[i], kRowHeight + 1, Fitted(doc, section.columns[i], widths[i] - inset), Border::Frame,
                     Align::Center, i + 1 == section.columns.size() ? Next::NewLine : Next::Right);
    };
    header();
    for (std::size_t r = 0; r < section.rows.size(); ++r) {
        // A table that runs on to a new page shows its column titles again.
        if (doc.Y() + kRowHeight > pageHeight - pdf::Document::kBreakMargin) {
            // The room is tested before the row's first cell is drawn, so a row is not begun where
            // it would run into the bottom margin.
            doc.AddPage();
            header();
        }
        // With 10 rows and totalRows 2, rows 8 and 9 are bold. Adding on the left avoids an
        // unsigned subtraction that would wrap when totalRows exceeds the number of rows.
        const bool total = r + section.totalRows >= section.rows.size();
        // Set again for each row, since the header and a total row leave the bold font behind.
        doc.SetFont("Arial", total ? "B" : "", fontSize);
        const auto& row = section.rows[r];
        for (std::size_t i = 0; i < section.columns.size(); ++i) {
            // A row shorter than the titles is filled up with empty framed cells; cells beyond the
            // last title are not printed.
            const std::string text = i < row.size() ? row[i] : std::string();
            doc.Cell(widths[i], kRowHeight, Fitted(doc, text, widths[i] - inset), Border::Frame,
                     i < section.textColumns ? Align::Left : Align::Right,
                     i + 1 == section.columns.size() ? Next::NewLine : Next::Right);
        }
    }
    doc.Ln(4);
}

} // namespace

Result<QByteArray> Render(const Printable& report, const statement::Letterhead& letterhead,
                          const std::string& generatedOn)
{
    auto created = pdf::Document::New(report.landscape ? pdf::Orientation::Landscape : pdf::Orientation::Portrait);
    if (!created)
        return std::unexpected(created.error());
    pdf::Document& doc = *created;
    statement::BeginDocument(doc, letterhead, "Generated on: " + generatedOn);
    const double fullWidth = doc.PageWidth() - 20;
    doc.Ln(4);
    doc.SetFont("Arial", "B", 14);
    doc.Cell(fullWidth, 8, report.title, Border::None, Align::Center, Next::NewLine);
    doc.SetFont("Arial", "", 10);
    for (const std::string& line : report.lines)
        doc.Cell(fullWidth, 6, line, Border::None, Align::Center, Next::NewLine);
    doc.Ln(4);
    for (const Section& section : report.sections)
        PrintSection(doc, section, fullWidth, doc.PageHeight());
    return doc.Output();
}

std::string PdfPath(const std::string& kind)
{
    // A relative path, so the files land under the program's working directory.
    const std::string directory = "reports/" + kind;
    std::error_code ignored; // a directory that cannot be made shows up as the failure to save
    std::filesystem::create_directories(directory, ignored);
    const auto c = NowStamp().ToCivil();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return directory + "/" + kind + "_" + stamp + ".pdf";
}

} // namespace kivora::reports
