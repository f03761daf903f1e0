// Employers' check-off schedules: read through the employer's saved column mapping, every amount a row for
// its product, nothing posted while the schedule's total differs from the remittance, one schedule per
// employer and month unless marked as a supplement.

#include "core/import_statement.h"
#include "helpers/importCommand.h"
#include "support/db_fixture.h"
#include "utils/importCheckoff.h"
#include "utils/importPosting.h"
#include "utils/store.h"

#include <gtest/gtest.h>

namespace kivora {
namespace {

using namespace imports;

const char* kSchedule = "ACME LTD CHECK-OFF MARCH 2026\n"
                        "Payroll No,Staff Name,Member A/C,Shares,Deposits,Loan\n"
                        "P001,Jane W. Doe,000123,\"1,000.00\",500.00,\n"
                        "P002,Peter Otieno,45,,2000.00,\n"
                        "P003,Mary Akinyi,78,,,3000.00\n"
                        "P004,Paul Mwangi,90,700.00,,\n"
                        "P005,Someone Else,999,400.00,,\n"
                        "P006,Jane Doe,123,0.00,,\n";

// Each test starts from the stored statement fixture, a saved mapping, a remittance equal to the
// schedule's total and the schedule written to disk. Tests that need another total or mapping
// change a copy, so these members stay as SetUp left them.
class ImportCheckoff : public testing::DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        f = testing::MakeStatementFixture();
        testing::StoreStatementFixture(f);
        mapping.employer = "Acme Ltd";
        mapping.memberColumn = "Member A/C";
        mapping.nameColumn = "Staff Name";
        mapping.sharesColumn = "Shares";
        mapping.savingsColumn = "Deposits";
        mapping.repaymentColumn = "Loan";
        // The mapping goes into the store as well as the member: Preview passes the member, while
        // the command-line test gives just an employer's name and depends on the stored one. A
        // failed ASSERT in SetUp also keeps GoogleTest from running the test body.
        ASSERT_TRUE(SaveMapping(mapping));
        remittance.period = "2026-03";
        remittance.receivedOn = DateTime::FromCivil(2026, 3, 28);
        // The sum of every amount in the file, those that end as exceptions included, not the 6000
        // that can be posted.
        remittance.remitted = 7600;
        path = testing::WriteTemporary("acme-2026-03.csv", kSchedule);
    }

    // EXPECT is used because ASSERT returns without a value, which a function with a result does
    // not allow. After a failed read the caller gets an empty FilePreview and goes on, so look at
    // the first failure reported.
    FilePreview Preview(const std::string& file, const Remittance& r) const
    {
        auto read = PreviewCheckoffFile(file, mapping, r);
        EXPECT_TRUE(read) << read.error().message;
        return read.value_or(FilePreview{});
    }
    // Name and hash come from the preview of the same file, so a batch is recorded under the file
    // it was read from. A later refusal quotes this name.
    static PostOptions Options(const FilePreview& file)
    {
        PostOptions options;
        options.fileName = file.fileName;
        options.sha256 = file.sha256;
        options.user = "Clerk One";
        return options;
    }

    testing::StatementFixture f;
    CheckoffMapping mapping;
    Remittance remittance;
    std::string path;
};

TEST_F(ImportCheckoff, MappingsAreKeptPerEmployer)
{
    // The lookup ignores case and outer spaces, yet gives back the employer as it was saved.
    auto loaded = LoadMapping("  ACME ltd ");
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->employer, "Acme Ltd");
    EXPECT_EQ((*loaded)->memberColumn, "Member A/C");
    EXPECT_EQ((*loaded)->savingsColumn, "Deposits");
    EXPECT_FALSE((*loaded)->byIdNumber);
    // Two layers: the outer result tells whether the read worked, the inner optional whether a
    // mapping exists. An unknown employer is a successful read with nothing in it.
    EXPECT_FALSE(LoadMapping("Other Employer")->has_value());
    // The notice appears when both shares and savings columns are mapped, because a member's
    // account takes one of the two. Without a savings column it is empty.
    EXPECT_NE(MappingNotice(mapping).find("a row with both amounts yields one exception"), std::string::npos);
    CheckoffMapping sharesOnly = mapping;
    sharesOnly.savingsColumn.clear();
    EXPECT_EQ(MappingNotice(sharesOnly), "");
    // An employer's name without any columns is not enough to save.
    CheckoffMapping incomplete;
    incomplete.employer = "Nobody";
    EXPECT_FALSE(SaveMapping(incomplete));
}

TEST_F(ImportCheckoff, EveryAmountARowForItsProduct)
{
    // Both formats go through the same expected rows, so a difference between the CSV and XLSX
    // readers shows up here.
    for (const bool xlsx : {false, true}) {
        SCOPED_TRACE(xlsx ? "XLSX" : "CSV");
        std::string file = path;
        if (xlsx) {
            testing::Sheet sheet;
            sheet.rows = {{testing::Inline("ACME LTD CHECK-OFF MARCH 2026")},
                          {testing::Shared("Payroll No"), testing::Shared("Staff Name"), testing::Shared("Member A/C"),
                           testing::Shared("Shares"), testing::Shared("Deposits"), testing::Shared("Loan")}};
            // The same data as kSchedule, with the amounts as plain digits since they become
            // number cells. Account numbers go in as text, which keeps the zeros of "000123".
            const char* rows[][6] = {{"P001", "Jane W. Doe", "000123", "1000", "500", ""},
                                     {"P002", "Peter Otieno", "45", "", "2000", ""},
                                     {"P003", "Mary Akinyi", "78", "", "", "3000"},
                                     {"P004", "Paul Mwangi", "90", "700", "", ""},
                                     {"P005", "Someone Else", "999", "400", "", ""},
                                     {"P006", "Jane Doe", "123", "0", "", ""}};
            for (const auto& r : rows) {
                std::vector<testing::XCell> cells = {testing::Inline(r[0]), testing::Inline(r[1]),
                                                     testing::Inline(r[2])};
                // A blank becomes an empty text cell, so each row keeps its six cells. "0" is not
                // blank: it becomes a number and must come out as a skipped row.
                for (int c = 3; c < 6; ++c)
                    cells.push_back(*r[c] ? testing::Number(r[c]) : testing::Inline(""));
                sheet.rows.push_back(cells);
            }
            file = testing::WriteTemporary("acme-2026-03.xlsx", testing::Xlsx(sheet));
        }
        const FilePreview read = Preview(file, remittance);
        // The fixture's own Preview method hides the type of that name, hence the qualifier.
        const imports::Preview& p = read.preview;
        EXPECT_EQ(p.kind, "Check-off schedule");
        EXPECT_EQ(p.formOfPayment, "Bank Transfer");
        EXPECT_DOUBLE_EQ(p.scheduleTotal, 7600);
        struct Expected
        {
            int line;
            RowStatus status;
            Product product;
            double amount;
            const char* reason;
        };
        const Expected expected[] = {
            {3, RowStatus::Ready, Product::Shares, 1000, ""},
            {3, RowStatus::Exception, Product::Savings, 500,
             "savings are taken only from \"Savings\" accounts; this is a Shares account"},
            {4, RowStatus::Ready, Product::Savings, 2000, ""},
            {5, RowStatus::Ready, Product::Repayment, 3000, ""},
            {6, RowStatus::Exception, Product::Shares, 700,
             "the name Paul Mwangi shares no name with the member John Kamau"},
            {7, RowStatus::Exception, Product::Shares, 400, "no member with account number 999"},
            {8, RowStatus::Skipped, Product::Shares, 0, "nothing deducted"},
        };
        // The sizes must agree before the loop indexes both lists, so this one is an ASSERT.
        ASSERT_EQ(p.rows.size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            EXPECT_EQ(p.rows[i].line, expected[i].line);
            EXPECT_EQ(p.rows[i].status, expected[i].status) << p.rows[i].reason;
            EXPECT_EQ(p.rows[i].product, expected[i].product);
            EXPECT_DOUBLE_EQ(p.rows[i].amount, expected[i].amount);
            EXPECT_EQ(p.rows[i].reason, expected[i].reason);
        }
        // The key is built here from "acme ltd" and still equals that of the mapping's "Acme Ltd":
        // spelling the employer in another case must not make a payment look new.
        EXPECT_EQ(p.rows[0].key, CheckoffKey("acme ltd", "2026-03", 0, f.jane.ID, Product::Shares, {}));
        // The file names no loan; the preview finds Mary's from her account.
        EXPECT_EQ(p.rows[3].loanId, f.maryLoan.ID);
        // The schedule's lines carry no dates, so the payment date is the day the remittance was
        // received.
        EXPECT_EQ(p.rows[0].paidOn, DateTime::FromCivil(2026, 3, 28));
    }
}

TEST_F(ImportCheckoff, NothingPostsWhileTheRemittanceDiffers)
{
    // The preview still succeeds with the wrong total; the refusal comes from PostPreview, with
    // 7600 - 5600 = 2000 as the difference.
    Remittance shortBy2000 = remittance;
    shortBy2000.remitted = 5600;
    const FilePreview file = Preview(path, shortBy2000);
    auto refused = PostPreview(file.preview, Options(file));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The schedule's total of 7600.00 differs from the 5600.00 remitted by 2000.00: "
                                       "find the difference before anything is posted.");
    // The -1 keeps a failed count from passing as "nothing stored". The schedule has rows that are
    // ready for both collections, so zero shows that they were held back too.
    EXPECT_EQ(store::TryCount<Share>().value_or(-1), 0);
    EXPECT_EQ(store::TryCount<LoanRepayment>().value_or(-1), 0);
}

TEST_F(ImportCheckoff, PostsAsTheFormsStoreItOnceAndOneScheduleAMonth)
{
    const FilePreview file = Preview(path, remittance);
    auto batch = PostPreview(file.preview, Options(file));
    ASSERT_TRUE(batch) << batch.error().message;
    // 1000 + 2000 + 3000 = 6000. The other 1600 are the exceptions of 500, 700 and 400, which do
    // not hold up the ready rows as long as the schedule's total agrees.
    EXPECT_EQ(batch->posted, 3u);
    EXPECT_DOUBLE_EQ(batch->postedAmount, 6000);

    auto shares = store::TryFindByMember<Share>(f.jane.ID);
    ASSERT_TRUE(shares);
    ASSERT_EQ(shares->size(), 1u);
    EXPECT_EQ(shares->front().Amount, 1000);
    EXPECT_EQ(shares->front().DateOfPayment, DateTime::FromCivil(2026, 3, 28));
    EXPECT_EQ(shares->front().AccountType, "Shares");
    auto repayments = store::TryFindByMember<LoanRepayment>(f.mary.ID);
    ASSERT_TRUE(repayments);
    ASSERT_EQ(repayments->size(), 1u);
    EXPECT_EQ(repayments->front().FormOfPayment, "Bank Transfer");
    // The loan is read from the store again, because f.maryLoan is a copy from before the posting.
    // Her repayment of 3000 leaves 2000.
    EXPECT_EQ(store::FindById<LoanApplication>(f.maryLoan.ID, nullptr).Balance, 2000);

    // The same file again posts nothing more.
    const FilePreview again = Preview(path, remittance);
    // Unlike a different file for the same month, the same schedule is not refused: posting
    // succeeds with nothing new and counts its three payments as already posted.
    auto second = PostPreview(again.preview, Options(again));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->posted, 0u);
    EXPECT_EQ(second->alreadyPosted, 3u);

    // Another schedule for the same employer and month is refused, unless it is a supplement.
    const std::string other = testing::WriteTemporary("acme-2026-03-late.csv",
                                                      "Payroll No,Staff Name,Member A/C,Shares,Deposits,Loan\n"
                                                      "P001,Jane W. Doe,000123,250.00,,\n");
    Remittance late = remittance;
    // Equal to the new file's total, so the refusal below cannot come from a difference with the
    // remittance.
    late.remitted = 250;
    const FilePreview lateFile = Preview(other, late);
    auto refused = PostPreview(lateFile.preview, Options(lateFile));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "A schedule of Acme Ltd for 2026-03 was imported already (acme-2026-03.csv): "
                                       "import this one as a supplement.");
    // The supplement number belongs to the remittance that the preview reads, so the file has to
    // be previewed again before posting.
    late.supplement = 1;
    const FilePreview supplement = Preview(other, late);
    auto added = PostPreview(supplement.preview, Options(supplement));
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(added->posted, 1u);
    // Jane's 1000 and 250 stand side by side: a supplement adds to the month and does not count as
    // a repeat of the same member and product.
    EXPECT_EQ(store::TryFindByMember<Share>(f.jane.ID).value_or(std::vector<Share>{}).size(), 2u);
}

TEST_F(ImportCheckoff, FromTheCommandLineWithTheSavedMapping)
{
    ::testing::internal::CaptureStdout();
    // "5,600" is read with its thousands comma. The wrong total is reported but does not change
    // the exit code, which speaks of the exceptions left.
    const int dry = RunImportCommand({{"--import", path},
                                      {"--employer", "acme ltd"},
                                      {"--period", "2026-03"},
                                      {"--remitted", "5,600"},
                                      {"--received", "28-03-2026"},
                                      {"--dry-run", ""}});
    // GoogleTest allows one capture of stdout at a time, so this one must end before the next
    // begins. The leading :: is needed because a plain testing:: means kivora::testing here.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(dry, kImportExceptionsLeft);
    EXPECT_NE(out.find("Check-off schedule: acme-2026-03.csv"), std::string::npos) << out;
    EXPECT_NE(out.find("Schedule total 7600.00, remitted 5600.00: they differ, nothing can be posted"),
              std::string::npos)
        << out;

    ::testing::internal::CaptureStdout();
    // Three payments still post after the dry run, which shows that it stored none of them.
    const int posted = RunImportCommand({{"--import", path},
                                         {"--employer", "Acme Ltd"},
                                         {"--period", "2026-03"},
                                         {"--remitted", "7600"},
                                         {"--received", "28-03-2026"}});
    const std::string summary = ::testing::internal::GetCapturedStdout();
    // Posting worked, yet the code still tells the caller that rows of this file need attention.
    EXPECT_EQ(posted, kImportExceptionsLeft);
    EXPECT_NE(summary.find(": 3 posted (6000.00)"), std::string::npos) << summary;

    // An employer without a saved mapping ends with 1.
    EXPECT_EQ(RunImportCommand({{"--import", path}, {"--employer", "Nobody"}, {"--period", "2026-03"},
                                {"--remitted", "7600"}}),
              1);
    // So does a period whose month is past 12.
    EXPECT_EQ(RunImportCommand({{"--import", path}, {"--employer", "Acme Ltd"}, {"--period", "2026-13"},
                                {"--remitted", "7600"}}),
              1);
}

} // namespace
} // namespace kivora
