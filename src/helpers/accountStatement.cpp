/*
 * Turns a member's account over a date range into a PDF, files it on disk and in the activity log,
 * and finds that log entry again from its serial. IssueAccountStatement drives the flow: it reads
 * the letterhead parameters and the account, makes the entry's id, renders the PDF with that id as
 * its serial, hashes the bytes, writes the file and last inserts the entry. The drawing helpers
 * share one pdf::Document whose font and position carry over from call to call, so the order of
 * the drawing calls is the layout. Failures come back as the error side of a Result.
 */
#include "helpers/accountStatement.h"

#include "helpers/passportPhoto.h"
#include "helpers/pdf.h"
#include "utils/parameters.h"

#include <QCryptographicHash>
#include <QFile>

#include <cctype>
#include <filesystem>
#include <utility>

namespace kivora {
namespace {

using pdf::Align;
using pdf::Border;
using pdf::Next;

// Full-width cells and the columns of every table add up to this, such as 35 + 105 + 50; a changed
// column must be made up for in its neighbours.
constexpr double kFullWidth = 190;
constexpr double kRow = 7;

struct Col
{
    const char* title;
    double width;
    Align align;
};

// Cuts a text to fit a cell of `width`, with "..." when something was left out.
std::string Fit(const pdf::Document& doc, const std::string& text, double width)
{
    // The margin is taken off twice, once for each side of the cell.
    const double room = width - 2 * pdf::Document::kCellMargin;
    if (doc.StringWidth(text) <= room)
        return text;
    std::string cut = text;
    // The dots are measured with the text, so the result fits with them. When not even the dots
    // fit, the text empties and "..." alone is returned.
    while (!cut.empty() && doc.StringWidth(cut + "...") > room) {
        cut.pop_back();
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) // whole UTF-8 characters
            cut.pop_back();
        // The loop above removes continuation bytes and stops at the byte that leads them, which
        // goes here. For "é" (C3 A9), A9 is popped first and C3 now, so the cut never leaves half
        // a character.
        if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xC0)
            cut.pop_back();
    }
    return cut + "...";
}

// A section's heading never stands alone at the foot of a page: when its title row and first line
// would not fit below it, the section starts on the next page.
void Heading(pdf::Document& doc, const std::string& text)
{
    // The 4 gap, the 8 heading and two rows of 7 make 26; with less than that left above the break
    // margin, a new page is started before anything is drawn.
    constexpr double kWithFirstLines = 4 + 8 + 2 * kRow;
    if (doc.Y() + kWithFirstLines > pdf::Document::kPageHeight - pdf::Document::kBreakMargin)
        doc.AddPage();
    doc.Ln(4);
    doc.SetFont("Arial", "B", 12);
    doc.Cell(kFullWidth, 8, text, Border::None, Align::Left, Next::NewLine);
}

// The last column is found by counting: the cell whose ++i reaches the column count ends the line,
// the others move right. Leaves the regular 10 point font set, which the rows that follow rely on.
void TitleRow(pdf::Document& doc, std::initializer_list<Col> cols)
{
    doc.SetFont("Arial", "B", 10);
    std::size_t i = 0;
    for (const Col& c : cols)
        doc.Cell(c.width, kRow, c.title, Border::Frame, Align::Center, ++i == cols.size() ? Next::NewLine : Next::Right);
    doc.SetFont("Arial", "", 10);
}

// Pairs texts with columns by position. A column without a text gets an empty framed cell, so the
// frame stays whole, and texts beyond the last column are dropped.
void Row(pdf::Document& doc, std::initializer_list<Col> cols, std::initializer_list<std::string> texts)
{
    auto text = texts.begin();
    std::size_t i = 0;
    for (const Col& c : cols) {
        const std::string shown = text == texts.end() ? std::string() : *text++;
        doc.Cell(c.width, kRow, Fit(doc, shown, c.width), Border::Frame, c.align,
                 ++i == cols.size() ? Next::NewLine : Next::Right);
    }
}

// Stands in for the rows of an empty table, and puts the regular font back for whatever is drawn
// next.
void NoneRow(pdf::Document& doc)
{
    doc.SetFont("Arial", "I", 10);
    doc.Cell(kFullWidth, kRow, "None", Border::Frame, Align::Left, Next::NewLine);
    doc.SetFont("Arial", "", 10);
}

// Draws one kind's heading, opening total, lines and closing total. Both totals are printed as
// they come in `kind`; nothing is added up here, so they must already agree with the lines.
void KindTable(pdf::Document& doc, const KindStatement& kind, const DateRange& range)
{
    static constexpr std::initializer_list<Col> cols = {
        {"Date", 35, Align::Left}, {"Details", 105, Align::Left}, {"Amount (KES)", 50, Align::Right}};
    Heading(doc, kind.title);
    TitleRow(doc, cols);
    doc.SetFont("Arial", "I", 10);
    // 140 spans the first two columns (35 + 105), which puts the total under the amounts.
    doc.Cell(140, kRow, "Opening total before " + FormatDate(range.from), Border::Frame, Align::Left, Next::Right);
    doc.Cell(50, kRow, FormatAmount2(kind.opening), Border::Frame, Align::Right, Next::NewLine);
    doc.SetFont("Arial", "", 10);
    for (const StatementLine& line : kind.lines)
        Row(doc, cols, {FormatDate(line.date), line.detail, FormatAmount2(line.amount)});
    doc.SetFont("Arial", "B", 10);
    doc.Cell(140, kRow, "Closing total at " + FormatDate(range.to), Border::Frame, Align::Right, Next::Right);
    doc.Cell(50, kRow, FormatAmount2(kind.closing), Border::Frame, Align::Right, Next::NewLine);
    doc.SetFont("Arial", "", 10);
}

// The sentence stored as the log entry's action; it names the member and the period, so the entry
// can be understood without its statement fields.
std::string IssuedAction(const AccountStatement& s)
{
    return "Account statement issued for " + s.member.Personal.FullName + ", " + FormatDate(s.range.from) + " to " +
           FormatDate(s.range.to);
}

} // namespace

// Only draws: it saves and logs nothing, and the serial and the time come from the caller, so they
// can match the log entry exactly.
Result<QByteArray> RenderAccountStatement(const AccountStatement& s, const statement::Letterhead& letterhead,
                                          const ObjectId& serial, const std::string& generatedOn)
{
    auto created = pdf::Document::New();
    if (!created)
        return std::unexpected(created.error());
    pdf::Document& doc = *created;
    // One string serves both the call that begins the document and the member block, so the two
    // cannot differ.
    const std::string serialText = "Serial No. " + serial.Hex();
    statement::BeginDocument(doc, letterhead, serialText);
    doc.Ln(4);

    doc.SetFont("Arial", "B", 14);
    doc.Cell(kFullWidth, 8, "MEMBER ACCOUNT STATEMENT", Border::None, Align::Center, Next::NewLine);
    doc.Ln(4);

    const Member& m = s.member;
    doc.SetFont("Arial", "B", 11);
    // The member block is laid out in pairs of 95 wide cells, the left one staying on the line and
    // the right one ending it.
    doc.Cell(95, 7, "Member Name: " + m.Personal.FullName, Border::None, Align::Left, Next::Right);
    doc.Cell(95, 7, "Member ID: " + m.Personal.IdNumber, Border::None, Align::Right, Next::NewLine);
    doc.Cell(95, 7, "Member Account: " + m.Account.AccountNumber, Border::None, Align::Left, Next::Right);
    doc.Cell(95, 7, "Phone: " + m.Contact.Phone, Border::None, Align::Right, Next::NewLine);
    doc.SetFont("Arial", "", 11);
    doc.Cell(95, 7, "Period: " + FormatDate(s.range.from) + " to " + FormatDate(s.range.to), Border::None, Align::Left,
             Next::Right);
    doc.Cell(95, 7, serialText, Border::None, Align::Right, Next::NewLine);

    for (const KindStatement& kind : s.kinds)
        KindTable(doc, kind, s.range);

    static constexpr std::initializer_list<Col> loanCols = {
        {"Recorded", 28, Align::Left}, {"Status", 27, Align::Left},  {"Purpose", 45, Align::Left},
        {"Amount", 30, Align::Right},  {"Repaid", 30, Align::Right}, {"Balance", 30, Align::Right}};
    Heading(doc, "LOANS ON RECORD");
    TitleRow(doc, loanCols);
    if (s.loans.empty())
        NoneRow(doc);
    for (const LoanLine& l : s.loans)
        Row(doc, loanCols,
            {FormatDate(l.loan.CreatedAt), l.loan.Status, l.loan.Purpose, FormatAmount2(l.loan.Amount),
             FormatAmount2(l.repaid), FormatAmount2(l.loan.Balance)});

    static constexpr std::initializer_list<Col> guarantorCols = {
        {"Loan recorded", 35, Align::Left}, {"Guarantor", 105, Align::Left}, {"Account No", 50, Align::Left}};
    Heading(doc, "GUARANTORS OF OWN LOANS");
    TitleRow(doc, guarantorCols);
    // Guarantors hang under their loans, so whether there are any is known only after going
    // through every loan; a member may have loans and still get the "None" row.
    bool anyGuarantor = false;
    for (const LoanLine& l : s.loans)
        for (const GuarantorOfLoan& g : l.guarantors) {
            anyGuarantor = true;
            Row(doc, guarantorCols,
                {FormatDate(l.loan.CreatedAt), g.onRecord ? g.name : g.name + " (no longer a member)",
                 g.accountNumber});
        }
    if (!anyGuarantor)
        NoneRow(doc);

    static constexpr std::initializer_list<Col> guaranteeCols = {{"Borrower", 70, Align::Left},
                                                                 {"Account No", 40, Align::Left},
                                                                 {"Status", 30, Align::Left},
                                                                 {"Balance (KES)", 50, Align::Right}};
    Heading(doc, "LOANS GUARANTEED BY THE MEMBER");
    TitleRow(doc, guaranteeCols);
    if (s.guarantees.empty())
        NoneRow(doc);
    for (const GuaranteeGiven& g : s.guarantees)
        Row(doc, guaranteeCols, {g.borrower, g.accountNumber, g.status, FormatAmount2(g.balance)});

    doc.Ln(10);
    doc.SetFont("Arial", "I", 9);
    doc.Cell(kFullWidth, 8, "Generated on: " + generatedOn, Border::None, Align::Right, Next::NewLine);
    return doc.Output();
}

// Gives 64 lowercase hex digits, the same form as Sha256OfFile, so a stored hash and a file's hash
// can be compared as plain text.
std::string Sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

Result<std::string> Sha256OfFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(Error{Error::kInvalid, file.errorString().toStdString()});
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash reads from the open file itself, so the content need not be held in memory whole.
    // False means that reading failed before the end.
    if (!hash.addData(&file))
        return std::unexpected(Error{Error::kInvalid, "cannot read " + path});
    return hash.result().toHex().toStdString();
}

Result<IssueOutcome> IssueAccountStatement(const ObjectId& memberId, const DateRange& range, const std::string& user)
{
    std::error_code ignored; // a directory that cannot be made shows up as the failure to save
    std::filesystem::create_directories(std::string(kAccountStatementDirectory), ignored);

    // Read before anything is drawn, so a database failure ends the issue instead of giving a
    // statement with an empty letterhead.
    auto organisation = store::TryReadAll<Parameters>();
    if (!organisation)
        return std::unexpected(organisation.error());
    auto read = ReadAccountStatement(memberId, range);
    if (!read)
        return std::unexpected(read.error());

    // The id is made here, not on insertion, because it is printed in the PDF and is part of the
    // file name before the entry is stored. The time is likewise fixed once, for both paper and
    // log.
    StatementLogEntry entry;
    entry.ID = ObjectId::New();
    entry.CreatedAt = NowStamp();
    auto bytes = RenderAccountStatement(*read, statement::LetterheadOf(*organisation), entry.ID,
                                        FormatTimestamp(entry.CreatedAt));
    if (!bytes)
        return std::unexpected(bytes.error());

    const Member& m = read->member;
    entry.Title = std::string(kStatementLogTitle);
    entry.User = user;
    entry.Status = "SUCCESS";
    entry.Action = IssuedAction(*read);
    // The hash covers the very bytes written below, so any later change to the file shows. The
    // serial in the file name keeps two statements of one member apart.
    entry.Statement = {m.ID,
                       m.Personal.FullName,
                       m.Account.AccountNumber,
                       range.from,
                       range.to,
                       Sha256Hex(*bytes),
                       std::string(kAccountStatementDirectory) + "/" +
                           statement::SafeFileName(CutToBytes(m.Personal.FullName)) + "_account_statement_" +
                           entry.ID.Hex() + ".pdf"};

    // The file goes first and the entry second: a failed save leaves no entry pointing at a
    // missing file.
    if (auto saved = pdf::WriteFile(entry.Statement.File, *bytes); !saved)
        return std::unexpected(saved.error());
    if (auto logged = store::Insert(entry); !logged) {
        QFile::remove(QString::fromStdString(entry.Statement.File));
        return std::unexpected(logged.error());
    }
    return IssueOutcome{entry.ID, entry.Statement.File, entry.Statement.Sha256};
}

Result<StatementLogEntry> FindIssuedStatement(std::string_view serialText)
{
    while (!serialText.empty() && std::isspace(static_cast<unsigned char>(serialText.front())))
        serialText.remove_prefix(1);
    while (!serialText.empty() && std::isspace(static_cast<unsigned char>(serialText.back())))
        serialText.remove_suffix(1);
    std::string lowered(serialText);
    // The cast matters: tolower is undefined for negative char values. Lowering lets a serial
    // typed in capitals be found, so " 65A1B2C3D4E5F60718293A4B " is looked up as
    // "65a1b2c3d4e5f60718293a4b".
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto serial = ObjectId::FromHex(lowered);
    if (!serial)
        return std::unexpected(Error{Error::kInvalid, "A serial number is 24 digits and letters from a to f"});
    auto entry = store::TryFindById<StatementLogEntry>(*serial);
    if (!entry)
        return std::unexpected(entry.error());
    // Statements share the "logs" collection with other entries, so an id can exist and still be
    // no statement. Issuing always fills the hash, which makes an empty one the sign.
    if (entry->Statement.Sha256.empty()) // a log entry of another kind
        return std::unexpected(Error::NotFound());
    return entry;
}

} // namespace kivora
