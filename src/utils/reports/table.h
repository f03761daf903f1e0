#pragma once

// A computed report as text, the one form the screen's tables, the CSV file and the printed PDF are made
// from: a title, lines under it, and sections of rows under their column titles.

#include "helpers/statement.h"
#include "utils/error.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace kivora::reports {

struct Section
{
    std::string heading;            // may be empty
    std::vector<std::string> notes; // printed under the heading
    std::vector<std::string> columns;
    std::vector<double> widths; // relative widths of the columns on paper
    std::vector<std::vector<std::string>> rows;
    std::size_t totalRows = 0;    // the last rows that are totals (printed bold)
    std::size_t textColumns = 1;  // the first columns are text (left-aligned); the rest are figures
};

struct Printable
{
    std::string title;              // "COLLECTIONS REPORT"
    std::vector<std::string> lines; // the period, the rates, the method
    bool landscape = false;         // for tables too wide for a portrait page
    std::vector<Section> sections;
};

// Every line of the CSV file: the title and its lines, then each section's heading and notes, its column
// titles and rows, an empty line between sections. The writer (helpers/csv) guards each field.
std::vector<std::vector<std::string>> CsvLines(const Printable& report);

// The PDF: the organisation's header as on the statements, the title and lines, each section as a framed
// table (its column titles repeated on every new page), "Page x of y" in the footer.
Result<QByteArray> Render(const Printable& report, const statement::Letterhead& letterhead,
                          const std::string& generatedOn);

// reports/<kind>/<kind>_<stamp>.pdf from the local clock; the directory is made when missing.
std::string PdfPath(const std::string& kind);

} // namespace kivora::reports
