/*
 * Turns one member's records into a PDF statement on disk. Generate drives the work: it reads the
 * organisation and the member, has the caller's `fill` build a Body, lets Compose merge that with
 * the fixed texts of a Kind into a Content, and passes the Content to Render, whose bytes go to
 * the path StatementPath builds. Compose and Render are handed the texts they print, the
 * generation time included, so neither looks up records; the logo file is opened only during
 * rendering.
 */
#include "helpers/statement.h"

#include "helpers/passportPhoto.h"
#include "helpers/pdf.h"
#include "models/datetime.h"
#include "utils/member.h"
#include "utils/parameters.h"

#include <QFileInfo>
#include <QImageReader>

#include <cstdio>
#include <filesystem>

namespace kivora::statement {

// In each Kind the column widths add up to 190, and totalLabelWidth is the sum of all columns but
// the last, so the total lands under the amounts: 95 here, 60 + 65 = 125 for salary. The file
// format goes straight to snprintf with three strings, so it must hold exactly three %s.
const Kind kShares{"reports/shares",
                   "SHARES STATEMENT",
                   "%s/%s_shares_statement_%s.pdf",
                   "Shares Statement Generated!",
                   {{"Date of Payment", 95}, {"Amount (KES)", 95}},
                   95};
const Kind kSavings{"reports/savings",
                    "SAVINGS STATEMENT",
                    "%s/%s_savings_statement_%s.pdf",
                    "Savings Statement Generated!",
                    {{"Date of Payment", 95}, {"Amount (KES)", 95}},
                    95};
const Kind kSalary{"reports/salary",
                   "SALARY STATEMENT",
                   "%s/%s_salary_statement_%s.pdf",
                   "Salary Statement Generated!",
                   {{"Date of Payment", 60}, {"Month Paying For", 65}, {"Amount (KES)", 65}},
                   125};
const Kind kBusiness{"reports/business",
                     "BUSINESS STATEMENT",
                     "%s/%s_business_statement_%s.pdf",
                     "Business Statement Generated!",
                     {{"Date of Payment", 60}, {"Form Of Payment", 65}, {"Amount (KES)", 65}},
                     125};

namespace {

using pdf::Align;
using pdf::Border;
using pdf::Next;

// The 210 mm of a portrait page less about 10 mm of margin on either side. Render always makes a
// portrait page, so it can use a constant where BeginDocument has to ask the document.
constexpr double kFullWidth = 190;

// The picture at `path`, in whatever format Qt can read; an unreadable file is simply left out.
QImage ReadLogo(const std::string& path)
{
    // isFile also turns away a path that names a directory.
    if (path.empty() || !QFileInfo(QString::fromStdString(path)).isFile())
        return {};
    QImageReader reader(QString::fromStdString(path));
    // Photos often store their rotation as metadata; without this they would be drawn lying on
    // their side.
    reader.setAutoTransform(true);
    // A failed read gives a null image, which BeginDocument tests for before drawing.
    return reader.read();
}

} // namespace

// With no record the contact line is empty too, rather than the bare labels "Email: " and "Phone:
// ".
Letterhead LetterheadOf(const std::vector<Parameters>& organisation)
{
    if (organisation.empty())
        return {};
    const Parameters& p = organisation.front();
    return {p.Name, p.Address, "Email: " + p.Email + " | Phone: " + p.Phone, p.Logo};
}

// The total becomes text here with two decimals, so 1250.5 prints as "1250.50". The rows are
// already text and are copied as they are.
Content Compose(const Kind& kind, Letterhead letterhead, const Body& body, std::string generatedOn)
{
    return Content{std::move(letterhead),
                   kind.title,
                   body.memberBlock,
                   kind.columns,
                   body.rows,
                   kind.totalLabelWidth,
                   FormatAmount2(body.total),
                   std::move(generatedOn)};
}

// Works byte by byte: the bytes of a multi-byte UTF-8 letter are 0x80 or above and pass through
// unchanged, apart from the C1 controls. "A/B: C" becomes "A_B_ C".
std::string SafeFileName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Where char is signed, a byte of an accented letter would be negative and count as a
        // control character below 0x20; the cast prevents that.
        const auto c = static_cast<unsigned char>(name[i]);
        // C1 control characters arrive in UTF-8 as 0xC2 0x80-0x9F.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            out += '_';
            // Skips the second byte, so the pair gives one "_" and no stray continuation byte is
            // left behind.
            ++i;
        } else if (c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(char(c)) != std::string_view::npos) {
            out += '_';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string StatementPath(const Kind& kind, std::string_view name)
{
    const auto c = NowStamp().ToCivil();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    // SafeFileName runs last and never makes its input longer.
    const std::string safeName = SafeFileName(CutToBytes(std::string(name)));
    const char* format = kind.fileFormat.c_str();
    // The first snprintf only measures the length; the second one writes. Its size is one more
    // than the string's because the closing zero goes onto the string's own terminator.
    std::string path(std::snprintf(nullptr, 0, format, kind.directory.c_str(), safeName.c_str(), stamp), '\0');
    std::snprintf(path.data(), path.size() + 1, format, kind.directory.c_str(), safeName.c_str(), stamp);
    return path;
}

void BeginDocument(pdf::Document& doc, const Letterhead& letterhead, std::string footerNote)
{
    doc.AliasNbPages("{nb}");
    doc.AddPage();
    doc.SetFont("Arial", "", 11);
    // The footer runs when a page is closed, long after this function has returned, so the note is
    // moved into the lambda instead of being referenced. Setting it after AddPage still covers the
    // first page, which is closed later.
    doc.SetFooter([note = std::move(footerNote)](pdf::Document& d) {
        d.SetY(-15);
        d.SetFont("Arial", "I", 8);
        if (!note.empty()) {
            d.Cell(0, 10, note, Border::None, Align::Left);
            // The note's cell moved the cursor to the right; going back to the left margin lets
            // the page number be centred over the full width on the same line.
            d.SetY(-15);
        }
        // "{nb}" must match the alias registered above, since the page count is not known until
        // the document is finished.
        d.Cell(0, 10, "Page " + std::to_string(d.PageNo()) + " of {nb}", Border::None, Align::Center);
    });

    // The logo sits beside the letterhead, which starts at the same height.
    if (const QImage logo = ReadLogo(letterhead.logoPath); !logo.isNull())
        (void)doc.Image(logo, 10, 10, 25, 25); // a picture the writer refuses is left out

    // Centred across the page between the margins, whichever way round the page is.
    const double fullWidth = doc.PageWidth() - 20;
    doc.SetFont("Arial", "B", 16);
    doc.Cell(fullWidth, 8, letterhead.name, Border::None, Align::Center, Next::NewLine);
    doc.SetFont("Arial", "", 11);
    doc.Cell(fullWidth, 6, letterhead.address, Border::None, Align::Center, Next::NewLine);
    doc.Cell(fullWidth, 6, letterhead.contactLine, Border::None, Align::Center, Next::NewLine);
}

// Builds the whole document in memory, top to bottom, with each cell placed by where the previous
// one left the cursor. An error the document holds on to, such as an unknown font, comes out of
// the final Output.
Result<QByteArray> Render(const Content& content)
{
    auto created = pdf::Document::New();
    if (!created)
        return std::unexpected(created.error());
    pdf::Document& doc = *created;
    BeginDocument(doc, content.letterhead);
    doc.Ln(4);

    doc.SetFont("Arial", "B", 14);
    doc.Cell(kFullWidth, 8, content.title, Border::None, Align::Center, Next::NewLine);
    doc.Ln(4);

    doc.SetFont("Arial", "B", 11);
    // Row 0 takes entries 0 and 1, row 1 takes 2 and 3, as two halves of 95 mm.
    for (std::size_t row = 0; row < 2; ++row) {
        doc.Cell(95, 7, content.memberBlock[2 * row], Border::None, Align::Left, Next::Right);
        doc.Cell(95, 7, content.memberBlock[2 * row + 1], Border::None, Align::Right, Next::NewLine);
    }
    doc.Ln(4);

    // There must be at least one column: with none, the subtraction would wrap round to a huge
    // index.
    const std::size_t last = content.columns.size() - 1;
    for (std::size_t i = 0; i <= last; ++i)
        doc.Cell(content.columns[i].width, 8, content.columns[i].title, Border::Frame, Align::Center,
                 i == last ? Next::NewLine : Next::Right);

    doc.SetFont("Arial", "", 11);
    for (const auto& row : content.rows) {
        // Cells beyond the last column are dropped. Only the last column moves to the next line,
        // so a row needs a cell for every column or the following row would continue beside it.
        for (std::size_t i = 0; i <= last && i < row.size(); ++i)
            doc.Cell(content.columns[i].width, 8, row[i], Border::Frame, i == last ? Align::Right : Align::Left,
                     i == last ? Next::NewLine : Next::Right);
    }

    doc.SetFont("Arial", "B", 11);
    doc.Cell(content.totalLabelWidth, 8, "TOTAL", Border::Frame, Align::Right, Next::Right);
    doc.Cell(content.columns[last].width, 8, content.total, Border::Frame, Align::Right, Next::NewLine);
    doc.Ln(10);

    doc.SetFont("Arial", "I", 9);
    doc.Cell(kFullWidth, 8, "Generated on: " + content.generatedOn, Border::None, Align::Right, Next::NewLine);

    return doc.Output();
}

// Each failure is shown on `window` and ends the run, so success is reported only once the file
// has been written.
void Generate(Window window, const Kind& kind, const ObjectId& memberID,
              const std::function<Body(const Member& member)>& fill)
{
    std::error_code ignored; // a directory that cannot be made shows up as the failure to save
    std::filesystem::create_directories(kind.directory, ignored);

    // A read that failed (no server) ends it with its error: a statement with an empty letterhead or
    // member would be written and reported as a success. A member that is simply gone still prints.
    auto details = store::TryReadAll<Parameters>();
    if (!details)
        return ShowError(window, details.error().message);
    auto found = store::TryFindById<Member>(memberID);
    if (!found && !found.error().IsNotFound())
        return ShowError(window, found.error().message);
    Letterhead letterhead = LetterheadOf(*details);
    const Member member = found ? *found : GetMemberByID(memberID, window);
    const Body body = fill(member);
    const Content content = Compose(kind, std::move(letterhead), body, FormatTimestamp(NowStamp()));

    // Rendering is complete before any file is touched, so a failure here leaves nothing on disk
    // but the directory.
    const auto bytes = Render(content);
    if (!bytes)
        return ShowError(window, bytes.error().message);
    // Reads the clock again, so the stamp in the name can be slightly later than the printed
    // "Generated on" time.
    const std::string path = StatementPath(kind, body.namePart);
    if (auto saved = pdf::WriteFile(path, *bytes); !saved)
        return ShowError(window, saved.error().message);
    ShowFileWritten(window, "Success", kind.successMessage, path);
}

} // namespace kivora::statement
