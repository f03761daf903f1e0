#include "core/import_statement.h"

#include "utils/store.h"

#include <gtest/gtest.h>

namespace kivora::testing {
namespace {

using imports::Product;
using imports::RowStatus;

Member NewMember(std::string name, std::string account, std::string type, std::string phone, std::string id)
{
    Member m;
    m.ID = ObjectId::New();
    m.Personal.FullName = std::move(name);
    m.Personal.IdNumber = std::move(id);
    m.Account.AccountNumber = std::move(account);
    m.Account.AccountType = std::move(type);
    m.Account.Status = "Active";
    m.Contact.Phone = std::move(phone);
    m.CreatedAt = m.UpdatedAt = DateTime::FromCivil(2025, 1, 1);
    return m;
}

// Copies the member's id, name and numbers as they are now, so the member must be complete first.
// Balance starts equal to Amount: nothing has been repaid yet.
LoanApplication NewLoan(const Member& m, double amount)
{
    LoanApplication loan;
    loan.ID = ObjectId::New();
    loan.MemberId = m.ID;
    loan.Member = m.Personal.FullName;
    loan.AccountNumber = m.Account.AccountNumber;
    loan.IdNumber = m.Personal.IdNumber;
    loan.Status = "Active";
    loan.Purpose = "School fees";
    loan.Amount = loan.Balance = amount;
    loan.CreatedAt = loan.UpdatedAt = DateTime::FromCivil(2025, 6, 1);
    return loan;
}

} // namespace

// Each member serves particular rows. Phones are written in different styles, so matching has to
// normalise them: Peter's 0733 111 222 is 254733111222 in the statement. Ann and Ruth share one
// phone, John has two loans where Mary has one, and Grace has a Business account and no loan. The
// directory is filled last, from the finished records.
StatementFixture MakeStatementFixture()
{
    StatementFixture f;
    f.jane = NewMember("Jane Wanjiru Doe", "000123", "Shares", "0722926212", "12345678");
    f.peter = NewMember("Peter Otieno", "000045", "Savings", "0733 111 222", "22334455");
    f.mary = NewMember("Mary Akinyi", "000078", "Salary", "+254711000111", "33445566");
    f.john = NewMember("John Kamau", "000090", "Shares", "0744000000", "44556677");
    f.grace = NewMember("Grace Njeri", "000200", "Business", "0755000000", "55667788");
    f.ann = NewMember("Ann Chebet", "000301", "Savings", "0799000000", "66778899");
    f.ruth = NewMember("Ruth Chebet", "000302", "Savings", "0799000000", "77889900");
    f.maryLoan = NewLoan(f.mary, 5000);
    f.johnLoan1 = NewLoan(f.john, 10000);
    f.johnLoan2 = NewLoan(f.john, 20000);
    f.directory.members = {f.jane, f.peter, f.mary, f.john, f.grace, f.ann, f.ruth};
    f.directory.activeLoans = {f.maryLoan, f.johnLoan1, f.johnLoan2};
    return f;
}

// A failed insert ends only this function, as a fatal assertion does; the calling test is marked
// as failed but runs on unless it checks for that.
void StoreStatementFixture(const StatementFixture& f)
{
    for (const Member& m : f.directory.members)
        ASSERT_TRUE(store::Insert(m));
    for (const LoanApplication& l : f.directory.activeLoans)
        ASSERT_TRUE(store::Insert(l));
}

std::string StatementCsv()
{
    const char* header = "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,Withdrawn,"
                         "Balance,Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,A/C No.";
    // Fills the 13 columns of the header, using one time for both completion and initiation.
    // Values go in unquoted, so a caller must put quotes round an amount with a thousands comma:
    // 1,250.00 without them would become two fields and shift the rest of the row.
    const auto row = [](const char* receipt, const char* time, const char* status, const char* paidIn,
                        const char* withdrawn, const char* party, const char* linked, const char* account) {
        return std::string(receipt) + "," + time + "," + time + ",Pay Bill Online," + status + "," + paidIn + "," +
               withdrawn + ",\"100,000.00\",true,Pay Bill Online," + party + "," + linked + "," + account + "\r\n";
    };
    const char* t = "2026-03-05 14:22:33";
    std::string csv = "Organization Name:,Kivora Test SACCO\r\n"
                      "Organization Short Code:,600100\r\n"
                      "Time Period:,From 01-03-2026 00:00:00 To 31-03-2026 23:59:59\r\n"
                      "Report Date:,01-04-2026 08:00:00\r\n";
    csv += std::string(header) + "\r\n";                                                                            // 5
    csv += row("QA1", t, "Completed", "\"1,250.00\"", "", "0722 926 212 - JANE DOE", "", "000123");                 // 6
    // The suffix asks for savings while account 000123 is a Shares account, so the member is found
    // but the row is an exception.
    csv += row("QA2", t, "Completed", "500.00", "", "0722 926 212 - JANE DOE", "", "123#sv");                       // 7
    // The only row with the day first in its date. The account is 45 with spaces round it, which
    // must still find 000045.
    csv += row("QA3", "05-03-2026 09:10:00", "Completed", "700.00", "", "254733111222 - PETER OTIENO", "", " 45 "); // 8
    csv += row("QA4", t, "Completed", "300.00", "", "0711000111 - MARY AKINYI", "", "78 LN");                       // 9
    csv += row("QA5", t, "Completed", "\"6,000.00\"", "", "0711000111 - MARY AKINYI", "", "000078-LN"); // 10
    csv += row("QA6", t, "Failed", "900.00", "", "0722 926 212 - JANE DOE", "", "000123");              // 11
    // With no account number the phone is the only way to a member, and here its middle digits are
    // masked. The next row is the same payment with the full phone, which does find Jane.
    csv += row("QA7", t, "Completed", "400.00", "", "2547******212 - JANE DOE", "", "");                // 12
    csv += row("QA8", t, "Completed", "400.00", "", "0722926212 - JANE DOE", "", "");                   // 13
    csv += row("QA1", t, "Completed", "\"1,250.00\"", "", "0722 926 212 - JANE DOE", "", "000123");     // 14
    csv += row("QA9", t, "Completed", "250.00", "", "0744000000 - JOHN KAMAU", "", "000090#LN");        // 15
    csv += row("QA10", t, "Completed", "100.00", "", "0755000000 - GRACE NJERI", "", "000200");         // 16
    csv += row("QA11", t, "Completed", "0.00", "", "0722 926 212 - JANE DOE", "", "000123");            // 17
    // Both the account and the phone are Peter's; only the payer's name differs, which gives a
    // warning and not an exception.
    csv += row("QA12", t, "Completed", "800.00", "", "0733111222 - SAMUEL KIPTOO", "", "000045");       // 18
    // The reversal has its amount under Withdrawn, negative, and names QA3 as the linked receipt.
    // Both rows end up skipped, and this one is expected to show 700 without the sign.
    csv += row("QA13", t, "Completed", "", "-700.00", "254733111222 - PETER OTIENO", "QA3", "");        // 19
    csv += row("QA14", t, "Completed", "999.00", "", "0700 000 001 - X Y", "", "999999");               // 20
    // Grace's account type has no import product, as QA10 shows, but the LN suffix asks for a
    // repayment, so this row fails for want of a loan instead.
    csv += row("QA15", t, "Completed", "600.00", "", "0755000000 - GRACE NJERI", "", "200#LN");         // 21
    csv += row("QA16", t, "Completed", "350.00", "", "0799000000 - ANN CHEBET", "", "");                // 22
    csv += row("QA17", t, "Completed", "\"1,000.00\"", "", "2547******999 - X", "", "12a3");            // 23
    return csv;
}

void ExpectStatementRows(const imports::Preview& preview, const StatementFixture& f)
{
    // A null member means that no member is expected; the product of such a row is then not
    // compared. The pointers lead into the fixture passed in, which outlives the table.
    struct Expected
    {
        int line;
        RowStatus status;
        const Member* member;
        Product product;
        double amount;
        const char* reason;
    };
    const Expected expected[] = {
        {6, RowStatus::Ready, &f.jane, Product::Shares, 1250, ""},
        {7, RowStatus::Exception, &f.jane, Product::Savings, 500,
         "savings are taken only from \"Savings\" accounts; this is a Shares account"},
        {8, RowStatus::Skipped, &f.peter, Product::Savings, 700, "reversed by QA13 on line 19"},
        {9, RowStatus::Ready, &f.mary, Product::Repayment, 300, ""},
        {10, RowStatus::Warning, &f.mary, Product::Repayment, 6000, "more than the loan's balance of 5000"},
        {11, RowStatus::Skipped, nullptr, Product::None, 0, "status Failed"},
        {12, RowStatus::Exception, nullptr, Product::None, 400, "no account number and no usable phone number"},
        {13, RowStatus::Ready, &f.jane, Product::Shares, 400, "matched by the paying phone, not the account number"},
        {14, RowStatus::Skipped, nullptr, Product::None, 1250, "the same receipt as line 6"},
        {15, RowStatus::Exception, &f.john, Product::Repayment, 250, "the member has 2 Active loans: choose the loan"},
        {16, RowStatus::Exception, &f.grace, Product::None, 100, "no import product for account type Business"},
        {17, RowStatus::Exception, nullptr, Product::None, 0, "a zero or negative amount"},
        {18, RowStatus::Warning, &f.peter, Product::Savings, 800,
         "the payer SAMUEL KIPTOO shares no name with the member"},
        {19, RowStatus::Skipped, nullptr, Product::None, 700, "reverses QA3 on line 8"},
        {20, RowStatus::Exception, nullptr, Product::None, 999,
         "no member with account number 999999 and no member with the paying phone"},
        {21, RowStatus::Exception, &f.grace, Product::Repayment, 600, "the member has no Active loan"},
        {22, RowStatus::Exception, nullptr, Product::None, 350,
         "the paying phone belongs to 2 members; the account number decides"},
        {23, RowStatus::Exception, nullptr, Product::None, 1000,
         "\"12a3\" is not an account number and no usable phone number"},
    };
    // Fatal, because the loop and the checks after it index the preview by the positions of this
    // table.
    ASSERT_EQ(preview.rows.size(), std::size(expected));
    EXPECT_EQ(preview.kind, "M-Pesa paybill statement");
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        const imports::PreviewRow& row = preview.rows[i];
        SCOPED_TRACE("line " + std::to_string(e.line));
        EXPECT_EQ(row.line, e.line);
        EXPECT_EQ(row.status, e.status) << row.reason;
        EXPECT_EQ(row.reason, e.reason);
        EXPECT_DOUBLE_EQ(row.amount, e.amount);
        if (e.member) {
            EXPECT_EQ(row.memberId, e.member->ID);
            EXPECT_EQ(row.member, imports::MemberText(*e.member));
            EXPECT_EQ(row.product, e.product);
        } else if (e.status != RowStatus::Skipped) {
            // An exception without a member must carry no id at all. Skipped rows are left out of
            // this check, so a preview may fill in their member or not.
            EXPECT_TRUE(row.memberId.IsZero());
        }
    }
    // The loan and the day of payment of the rows that post.
    EXPECT_EQ(preview.rows[3].loanId, f.maryLoan.ID);
    EXPECT_EQ(preview.rows[0].paidOn, DateTime::FromCivil(2026, 3, 5));
    EXPECT_EQ(preview.rows[0].paidAt, "2026-03-05 14:22:33");
    EXPECT_EQ(preview.rows[2].paidOn, DateTime::FromCivil(2026, 3, 5));
    EXPECT_TRUE(preview.rows[7].byPhone);
    EXPECT_FALSE(preview.rows[0].byPhone);
    EXPECT_EQ(preview.rows[0].member, "Jane Wanjiru Doe \u00b7 000123 \u00b7 12345678");
}

} // namespace kivora::testing
