#pragma once

// One M-Pesa paybill statement with a case on every line (description lines, skipped statuses, a masked
// phone, "1,250.00", a duplicate receipt, each typing habit of "A/C No.", a reversal), the members and
// loans it is matched against, and what the preview must make of each line.

#include "core/import_fixtures.h"
#include "utils/importPreview.h"

namespace kivora::testing {

struct StatementFixture
{
    Member jane, peter, mary, john, grace, ann, ruth;
    LoanApplication maryLoan, johnLoan1, johnLoan2;
    imports::Directory directory;
};
// Fresh ids every time.
StatementFixture MakeStatementFixture();
// Stores the members and loans (the test database is empty).
void StoreStatementFixture(const StatementFixture& f);

// The statement as the portal's CSV export.
std::string StatementCsv();
// The receipts of the statement that post, with their amounts.
inline constexpr double kMaryRepaid = 300 + 6000;

// Checks every row of a preview of StatementCsv against the fixture.
void ExpectStatementRows(const imports::Preview& preview, const StatementFixture& f);

} // namespace kivora::testing
