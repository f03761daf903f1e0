// Recognising an M-Pesa paybill statement and matching each payment to one member and one product,
// before anything is stored: the typing habits of "A/C No.", the phone fallback, and every reason a row
// is left out.

#include "core/import_statement.h"
#include "utils/importPreview.h"

#include <gtest/gtest.h>

using namespace kivora;
using namespace kivora::imports;
namespace fx = kivora::testing;

namespace {

TEST(ImportMatching, AccountNumberTypingHabits)
{
    // Leading zeros and spaces are dropped, and an ending of LN, SH or SV in either case names the
    // product, with or without a mark before it. Other letters void the whole number: "12a3" gives
    // no account instead of 12 or 123. "#LN" still gives its product without an account, and
    // "000000" gives "0", so that it differs from nothing typed.
    const struct
    {
        const char* typed;
        const char* account;
        Product product;
    } cases[] = {
        {"000123", "123", Product::None},
        {"123", "123", Product::None},
        {" 000 123 ", "123", Product::None},
        {"000123#LN", "123", Product::Repayment},
        {"000123 LN", "123", Product::Repayment},
        {"000123-ln", "123", Product::Repayment},
        {"123ln", "123", Product::Repayment},
        {"000123#SH", "123", Product::Shares},
        {"123 sv", "123", Product::Savings},
        {"#LN", "", Product::Repayment},
        {"", "", Product::None},
        {"12a3", "", Product::None},
        {"JANE", "", Product::None},
        {"000000", "0", Product::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const AccountRef ref = ReadAccountRef(c.typed);
        EXPECT_EQ(ref.account, c.account);
        EXPECT_EQ(ref.product, c.product);
    }
}

TEST(ImportMatching, PhonesNormalisedAndMaskedOnesMatchNothing)
{
    // Each accepted form ends as 254 and nine digits, the first of them 7 or 1. A number that is
    // masked, a digit short or starts with 2 after the zero gives an empty text, so no member can
    // be matched on part of a number.
    const struct
    {
        const char* info;
        const char* phone;
    } cases[] = {
        {"0722 926 212 - JANE DOE", "254722926212"},
        {"254722926212 - JANE DOE", "254722926212"},
        {"+254 722 926 212 - JANE DOE", "254722926212"},
        {"722926212 - JANE DOE", "254722926212"},
        {"0110-123-456 - JANE DOE", "254110123456"},
        {"2547******212 - JANE DOE", ""},
        {"0722***212 - JANE DOE", ""},
        {"JANE DOE", ""},
        {"0722 926 21 - JANE DOE", ""},
        {"0202 926 212 - OFFICE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        // The two calls are chained as a pair: a party text without a phone must come out of both
        // as empty. The hyphens within "0110-123-456" do not end the phone.
        EXPECT_EQ(NormalisePhone(PhoneOfParty(c.info)), c.phone);
    }
    EXPECT_EQ(NameOfParty("0722 926 212 - JANE DOE"), "JANE DOE");
    // A masked phone is no use for matching, but the name after it can still be read.
    EXPECT_EQ(NameOfParty("2547******212 - JANE DOE"), "JANE DOE");
    EXPECT_EQ(NameOfParty("0722926212"), "");
}

TEST(ImportMatching, NamesShareAWordOfThreeLetters)
{
    // Case, accents and word order do not matter, and a hyphen separates words, so
    // "O'Brien-Mwangi" meets "Mwangi Peter". An empty name shares nothing.
    const struct
    {
        const char* a;
        const char* b;
        bool share;
    } cases[] = {
        {"JANE DOE", "Jane Wanjiru Doe", true},
        {"doe jane", "Jane Wanjiru Doe", true},
        {"WANJIRU", "Jane Wanjiru Doe", true},
        {"Nuñez", "NUNEZ Carlos", true},
        {"Zoë Akinyi", "ZOE", true},
        {"Jo Li", "Jo Li Kamau", false}, // no word of three letters
        {"SAMUEL KIPTOO", "Peter Otieno", false},
        {"", "Peter Otieno", false},
        {"O'Brien-Mwangi", "Mwangi Peter", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(NamesShareWord(c.a, c.b), c.share);
    }
}

TEST(ImportMatching, StatementTimes)
{
    // The year may come first or last, and where it comes last the day precedes the month:
    // 05/03/2026 is 5 March. Seconds may be missing, the time of day may not. Mixed separators, a
    // 29 February outside a leap year, month 13 and the year 1899 are refused instead of being
    // adjusted.
    const struct
    {
        const char* text;
        bool read;
        DateTime::Civil at;
    } cases[] = {
        {"2026-03-05 14:22:33", true, {2026, 3, 5, 14, 22, 33}},
        {"05-03-2026 14:22:33", true, {2026, 3, 5, 14, 22, 33}},
        {"2026-03-05 14:22", true, {2026, 3, 5, 14, 22, 0}},
        {"05/03/2026 09:10:00", true, {2026, 3, 5, 9, 10, 0}},
        {"2026-02-29 10:00:00", false, {}},
        {"2026-13-01 10:00:00", false, {}},
        {"2026-03-05", false, {}},
        {"2026-03/05 10:00:00", false, {}},
        {"1899-03-05 10:00:00", false, {}},
        {"yesterday", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = ReadStatementTime(c.text);
        // Must hold before the value is used below; the refused texts end their turn at the
        // continue.
        ASSERT_EQ(t.has_value(), c.read);
        if (!t)
            continue;
        const DateTime::Civil got = t->ToCivil();
        // std::tie compares the six fields as one tuple, so Civil needs no comparison of its own.
        EXPECT_EQ(std::tie(got.year, got.month, got.day, got.hour, got.minute, got.second),
                  std::tie(c.at.year, c.at.month, c.at.day, c.at.hour, c.at.minute, c.at.second));
    }
}

// Every row of the fixture statement: what the preview makes of it.
TEST(ImportMatching, PaybillStatementRowByRow)
{
    // The members and loans come from the fixture's directory in memory and the known keys are
    // empty, so this runs without a database.
    const fx::StatementFixture f = fx::MakeStatementFixture();
    auto table = ReadTable(fx::StatementCsv());
    ASSERT_TRUE(table) << table.error().message;
    auto preview = PreviewPaybill(*table, f.directory, {});
    ASSERT_TRUE(preview) << preview.error().message;
    fx::ExpectStatementRows(*preview, f);

    const Totals totals = Summarise(*preview);
    // Exceptions and skipped rows stay out of the posting totals. The five amounts make 8750,
    // which splits into shares of 1250 + 400 = 1650, savings of 800 and repayments of 300 + 6000 =
    // 6300.
    EXPECT_EQ(totals.posting.count, 5u);
    EXPECT_DOUBLE_EQ(totals.posting.amount, 1250 + 300 + 6000 + 400 + 800);
    EXPECT_EQ(totals.byProduct.at(Product::Shares).count, 2u);
    EXPECT_DOUBLE_EQ(totals.byProduct.at(Product::Shares).amount, 1650);
    EXPECT_DOUBLE_EQ(totals.byProduct.at(Product::Savings).amount, 800);
    EXPECT_DOUBLE_EQ(totals.byProduct.at(Product::Repayment).amount, 6300);
    EXPECT_EQ(totals.byStatus.at(RowStatus::Exception).count, 9u);
    EXPECT_EQ(totals.byStatus.at(RowStatus::Skipped).count, 4u);
}

TEST(ImportMatching, OlderPortalColumnNamesAndSpreadsheetDates)
{
    const fx::StatementFixture f = fx::MakeStatementFixture();
    fx::Sheet sheet;
    sheet.rows = {
        {fx::Inline("Kivora SACCO paybill 600100")},
        {fx::Inline("Receipt"), fx::Inline("Date"), fx::Inline("Details"), fx::Inline("Status"), fx::Inline("Paid In"),
         fx::Inline("Withdrawn"), fx::Inline("Transaction Party Details"), fx::Inline("A/C No.")},
        {fx::Inline("QB1"), fx::DateSerial(46086.6), fx::Inline("Pay Bill"), fx::Inline("Completed"),
         fx::Number("1250"), fx::Inline(""), fx::Inline("0722926212 - JANE DOE"), fx::Number("123")},
        {fx::Inline("QB2"), fx::DateSerial(46086.7), fx::Inline("Pay Bill"), fx::Inline("Completed"),
         fx::Formula("1+1", ""), fx::Inline(""), fx::Inline("0722926212 - JANE DOE"), fx::Number("123")},
    };
    auto table = ReadTable(fx::Xlsx(sheet));
    ASSERT_TRUE(table) << table.error().message;
    auto preview = PreviewPaybill(*table, f.directory, {});
    ASSERT_TRUE(preview) << preview.error().message;
    // Checked before rows 0 and 1 are taken by index.
    ASSERT_EQ(preview->rows.size(), 2u);
    const PreviewRow& row = preview->rows[0];
    EXPECT_EQ(row.line, 3);
    EXPECT_EQ(row.status, RowStatus::Ready) << row.reason;
    EXPECT_EQ(row.memberId, f.jane.ID);
    // Serial 46086.6 is 2026-03-05 14:24; the payment keeps the day and drops the time.
    EXPECT_EQ(row.paidOn, DateTime::FromCivil(2026, 3, 5));
    EXPECT_EQ(preview->rows[1].status, RowStatus::Exception);
    // The amount "1+1" has no stored result. It must become an exception that says so, not a
    // payment of 2 or a blank amount.
    EXPECT_NE(preview->rows[1].reason.find("formula"), std::string::npos);
}

TEST(ImportMatching, ExceptionsExportWithFormulasGuarded)
{
    Preview preview;
    PreviewRow ready;
    // Keeps its default status and must not appear in the export.
    ready.line = 6;
    PreviewRow exception;
    exception.line = 7;
    exception.status = RowStatus::Exception;
    exception.receipt = "QA2";
    exception.paidAt = "2026-03-05 14:22:33";
    // Needs two treatments: an apostrophe in front, so that a spreadsheet shows the text and does
    // not run it as a formula, and then CSV quoting with its inner quotes doubled. "-LN" below
    // gets the apostrophe too, as a leading minus can also start a formula.
    exception.payer = "=HYPERLINK(\"http://x\")";
    exception.account = "-LN";
    exception.amount = 500;
    exception.reason = "no account number, and a comma";
    preview.rows = {ready, exception};
    EXPECT_EQ(ExceptionsCsv(preview),
              "Line,Receipt No.,Completion Time,Other Party Info,A/C No.,Amount,Member,Reason\n"
              "7,QA2,2026-03-05 14:22:33,\"'=HYPERLINK(\"\"http://x\"\")\",'-LN,500.00,,\"no account number, and a "
              "comma\"\n");
}

TEST(ImportMatching, AFileWithoutTheHeadersIsRefusedNamingThem)
{
    auto table = ReadTable(std::string("Name,Amount\nJane,100\n"));
    // Reading succeeds, since this is a proper CSV table; it is the preview that finds it to be no
    // statement. The directory and known keys can be empty because the headers alone decide.
    ASSERT_TRUE(table);
    auto preview = PreviewPaybill(*table, {}, {});
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().message,
              "This file is not an M-Pesa paybill statement: no row holds the headers \"Receipt No.\", \"Completion "
              "Time\", \"Transaction Status\", \"Paid In\", \"Other Party Info\" and \"A/C No.\".");
}

TEST(ImportMatching, EarlierImportsMakeRowsAlreadyPostedAndReversalsExceptions)
{
    const fx::StatementFixture f = fx::MakeStatementFixture();
    auto table = ReadTable(fx::StatementCsv());
    ASSERT_TRUE(table);
    const ObjectId batch = ObjectId::New();
    KnownKeys known;
    // Each entry holds the state, the file, the batch and the line of the earlier posting, from
    // which the reasons below are put together.
    known[PaybillKey("QA1")] = {"posted", "march.csv", batch, 6};
    known[PaybillKey("QA3")] = {"posted", "march.csv", batch, 8};
    auto preview = PreviewPaybill(*table, f.directory, known);
    ASSERT_TRUE(preview);
    // Finds a row by its line in the file, since the index shifts with the rows before it. The
    // return type is spelled out to give a reference instead of a copy.
    const auto at = [&](int line) -> const PreviewRow& {
        for (const PreviewRow& r : preview->rows)
            if (r.line == line)
                return r;
        // An ASSERT cannot be used in a lambda that returns a value; GoogleTest reports the
        // exception as a failure of the test.
        throw std::runtime_error("no line " + std::to_string(line));
    };
    EXPECT_EQ(at(6).status, RowStatus::AlreadyPosted);
    EXPECT_EQ(at(6).reason, "posted in batch " + batch.Hex() + " (march.csv), line 6");
    // QA3 was posted before; its reversal in this file is followed up, not skipped.
    EXPECT_EQ(at(8).status, RowStatus::AlreadyPosted);
    EXPECT_EQ(at(19).status, RowStatus::Exception);
    EXPECT_EQ(at(19).reason, "reverses QA3, already posted in batch " + batch.Hex() + " (march.csv), line 8");
}

} // namespace
