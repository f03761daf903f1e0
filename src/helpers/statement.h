#pragma once

// What the four member statements have in common. A statement is first computed as plain data
// (Content), then rendered to a PDF; the four generators only say how their records fill it.

#include "models/datetime.h"
#include "models/objectid.h"
#include "models/records.h"
#include "utils/error.h"
#include "utils/report.h"

#include <QByteArray>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::pdf {
class Document;
}

namespace kivora::statement {

struct Column
{
    std::string title;
    double width = 0;
};

// The differences between the kinds of statement.
struct Kind
{
    std::string directory;  // "reports/shares"
    std::string title;      // "SHARES STATEMENT"
    std::string fileFormat; // "%s/%s_shares_statement_%s.pdf": directory, name, time stamp
    std::string successMessage;
    std::vector<Column> columns; // the last one holds the amount
    double totalLabelWidth = 0;  // the "TOTAL" cell; the total itself takes the last column's width
};

extern const Kind kShares, kSavings, kSalary, kBusiness;

struct Letterhead
{
    std::string name, address, contactLine, logoPath;
};

// The per-kind part: the member block and the table rows, computed from the member and the records.
struct Body
{
    std::array<std::string, 4> memberBlock; // row 1 left, row 1 right, row 2 left, row 2 right
    std::vector<std::vector<std::string>> rows;
    double total = 0;     // the amounts added in row order
    std::string namePart; // the name that goes into the file name
};

struct Content
{
    Letterhead letterhead;
    std::string title;
    std::array<std::string, 4> memberBlock;
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;
    double totalLabelWidth = 0;
    std::string total;
    std::string generatedOn;
};

// The letterhead of the first organisation record; empty when there is none.
Letterhead LetterheadOf(const std::vector<Parameters>& organisation);
Content Compose(const Kind& kind, Letterhead letterhead, const Body& body, std::string generatedOn);

// Every character a file name cannot hold (/ \ : * ? " < > | and control characters) becomes "_".
std::string SafeFileName(std::string_view name);
// reports/shares/Test Member_shares_statement_20240305_142233.pdf, the stamp taken from the local clock.
std::string StatementPath(const Kind& kind, std::string_view name);

// The start every statement shares: the page footer ("Page n of N", after `footerNote` at the left when
// there is one), the first page, the logo and the letterhead. The cursor ends below the letterhead.
void BeginDocument(pdf::Document& doc, const Letterhead& letterhead, std::string footerNote = {});

Result<QByteArray> Render(const Content& content);

// Shares and savings print the same member block and rows.
template <class Tag> Body ContributionBody(const Member& member, const std::vector<ContributionOf<Tag>>& records)
{
    Body body{{"Member Name: " + member.Personal.FullName, "Member ID: " + member.Personal.IdNumber,
               "Member Account: " + member.Account.AccountNumber, "Phone: " + member.Contact.Phone},
              {},
              0,
              member.Personal.FullName};
    for (const auto& r : records) {
        body.rows.push_back({FormatDate(r.DateOfPayment), FormatAmount2(r.Amount)});
        body.total += r.Amount;
    }
    return body;
}

// The whole generation: makes the directory, reads the organisation and the member, builds the
// body with `fill`, writes the file and reports "Success" or the error on `window`.
void Generate(Window window, const Kind& kind, const ObjectId& memberID,
              const std::function<Body(const Member& member)>& fill);

} // namespace kivora::statement
