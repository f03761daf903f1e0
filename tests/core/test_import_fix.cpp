// Rows put right in the preview: the clerk chooses the member, the product or the loan, the row is checked
// again by the preview's rules, and the posting stores exactly that, once; the same file read again shows
// those payments posted.

#include "core/import_statement.h"
#include "support/db_fixture.h"
#include "utils/importCheckoff.h"
#include "utils/importFix.h"
#include "utils/importKeys.h"
#include "utils/importPosting.h"
#include "utils/store.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kivora {
namespace {

using namespace imports;

class ImportFix : public testing::DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        f = testing::MakeStatementFixture();
        testing::StoreStatementFixture(f);
    }

    static std::size_t At(const Preview& preview, int line, Product column = Product::None)
    {
        for (std::size_t i = 0; i < preview.rows.size(); ++i)
            if (preview.rows[i].line == line && (column == Product::None || preview.rows[i].column == column))
                return i;
        ADD_FAILURE() << "no row for line " << line;
        return 0;
    }
    static PostOptions Options(const FilePreview& file)
    {
        PostOptions options;
        options.fileName = file.fileName;
        options.sha256 = file.sha256;
        options.user = "Clerk One";
        return options;
    }
    static StoredKey Key(const std::string& key)
    {
        BsonPtr filter(BCON_NEW("_id", BCON_UTF8(key.c_str())));
        StoredKey found;
        EXPECT_TRUE(FindEach(kKeysCollection, filter.get(), nullptr, [&](const bson_t* doc) -> Status {
            found = ReadKey(doc);
            return Ok();
        }));
        return found;
    }

    testing::StatementFixture f;
};

TEST_F(ImportFix, AChosenMemberProductAndLoanPostOnceAndShowPostedOnTheNextRead)
{
    const std::string path = testing::WriteTemporary("march.csv", testing::StatementCsv());
    auto file = PreviewFile(path);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->directory);
    Preview& p = file->preview;
    const Directory& d = *file->directory;
    const std::size_t before = Summarise(p).posting.count;
    EXPECT_EQ(before, 5u);

    // Line 15: John has two Active loans; the clerk picks the second.
    const std::size_t john = At(p, 15);
    ASSERT_TRUE(CanChoose(p.rows[john]));
    EXPECT_EQ(ActiveLoansOf(d, f.john.ID).size(), 2u);
    EXPECT_EQ(ProductsFor(f.john, d), (std::vector<Product>{Product::Shares, Product::Repayment}));
    ASSERT_TRUE(ApplyChoice(p, john, {f.john.ID, Product::Repayment, f.johnLoan2.ID}, d, {}));
    EXPECT_EQ(p.rows[john].status, RowStatus::Ready) << p.rows[john].reason;
    EXPECT_EQ(p.rows[john].loanId, f.johnLoan2.ID);
    EXPECT_EQ(p.rows[john].reason, "chosen in the preview");
    EXPECT_EQ(p.rows[john].key, PaybillKey("QA9")); // the receipt stays the key
    EXPECT_TRUE(p.rows[john].chosen);

    // Line 7: Jane typed "#sv", but her account takes shares: the clerk changes the product.
    const std::size_t jane = At(p, 7);
    ASSERT_TRUE(ApplyChoice(p, jane, {f.jane.ID, Product::Shares, {}}, d, {}));
    EXPECT_EQ(p.rows[jane].status, RowStatus::Ready) << p.rows[jane].reason;
    EXPECT_EQ(p.rows[jane].product, Product::Shares);

    // Line 20: nobody matched; the clerk knows it is Peter's. The payer's name is still shown as a warning.
    const std::size_t unknown = At(p, 20);
    ASSERT_TRUE(ApplyChoice(p, unknown, {f.peter.ID, Product::None, {}}, d, {}));
    EXPECT_EQ(p.rows[unknown].status, RowStatus::Warning);
    EXPECT_EQ(p.rows[unknown].product, Product::Savings);
    EXPECT_EQ(p.rows[unknown].member, MemberText(f.peter));
    EXPECT_EQ(p.rows[unknown].reason, "chosen in the preview; the payer X Y shares no name with the member");

    // The same rules as the preview's: what the forms would refuse stays an exception, with its reason.
    ASSERT_TRUE(ApplyChoice(p, At(p, 16), {f.grace.ID, Product::Repayment, {}}, d, {}));
    EXPECT_EQ(p.rows[At(p, 16)].status, RowStatus::Exception);
    EXPECT_EQ(p.rows[At(p, 16)].reason, "the member has no Active loan");
    ASSERT_TRUE(ApplyChoice(p, At(p, 16), {f.grace.ID, Product::Savings, {}}, d, {}));
    EXPECT_EQ(p.rows[At(p, 16)].reason, "savings are taken only from \"Savings\" accounts; this is a Business account");
    PreviewRow other = p.rows[john];
    Preview copy = p;
    ASSERT_TRUE(ApplyChoice(copy, john, {f.john.ID, Product::Repayment, f.maryLoan.ID}, d, {}));
    EXPECT_EQ(copy.rows[john].status, RowStatus::Exception);
    EXPECT_EQ(copy.rows[john].reason, "the chosen loan is not an Active loan of the member");
    // Never a row skipped or posted, nor a member the preview did not read.
    EXPECT_FALSE(ApplyChoice(p, At(p, 11), {f.jane.ID, Product::Shares, {}}, d, {}));
    EXPECT_FALSE(ApplyChoice(p, At(p, 14), {f.jane.ID, Product::Shares, {}}, d, {}));
    EXPECT_FALSE(ApplyChoice(p, john, {ObjectId::New(), Product::Shares, {}}, d, {}));
    EXPECT_EQ(p.rows[john], other);

    // Line 13 (Jane by her phone) is left out.
    const std::size_t byPhone = At(p, 13);
    ASSERT_TRUE(LeaveOut(p, byPhone));
    EXPECT_EQ(p.rows[byPhone].status, RowStatus::Exception);
    EXPECT_EQ(p.rows[byPhone].reason, "left out in the preview (matched by the paying phone, not the account number)");
    EXPECT_FALSE(LeaveOut(p, byPhone));

    const Totals totals = Summarise(p);
    EXPECT_EQ(totals.posting.count, 5u + 3 - 1);
    EXPECT_DOUBLE_EQ(totals.byProduct.at(Product::Shares).amount, 1250 + 500);
    EXPECT_DOUBLE_EQ(totals.byProduct.at(Product::Savings).amount, 800 + 999);
    EXPECT_DOUBLE_EQ(totals.byProduct.at(Product::Repayment).amount, 300 + 6000 + 250);

    auto batch = PostPreview(p, Options(*file));
    ASSERT_TRUE(batch) << batch.error().message;
    EXPECT_EQ(batch->posted, 7u);
    // Posted to the chosen member and loan, exactly as the forms store it.
    auto repayments = store::TryFindByMember<LoanRepayment>(f.john.ID);
    ASSERT_TRUE(repayments);
    ASSERT_EQ(repayments->size(), 1u);
    EXPECT_EQ(repayments->front().LoanId, f.johnLoan2.ID);
    EXPECT_EQ(repayments->front().Amount, 250);
    EXPECT_EQ(repayments->front().FormOfPayment, "Paybil");
    EXPECT_EQ(store::FindById<LoanApplication>(f.johnLoan2.ID, nullptr).Balance, 20000 - 250);
    EXPECT_EQ(store::FindById<LoanApplication>(f.johnLoan1.ID, nullptr).Balance, 10000);
    auto savings = store::TryFindByMember<Saving>(f.peter.ID);
    ASSERT_TRUE(savings);
    EXPECT_EQ(std::ranges::count_if(*savings, [](const Saving& s) { return s.Amount == 999; }), 1);
    auto shares = store::TryFindByMember<Share>(f.jane.ID);
    ASSERT_TRUE(shares);
    EXPECT_EQ(shares->size(), 2u); // 1,250 and the 500 typed "#sv"; the 400 left out
    EXPECT_EQ(Key(PaybillKey("QA9")).loanId, f.johnLoan2.ID);

    // The same file again: the chosen rows are posted already, and nothing posts twice.
    auto again = PreviewFile(path);
    ASSERT_TRUE(again);
    for (const int line : {7, 15, 20}) {
        SCOPED_TRACE("line " + std::to_string(line));
        EXPECT_EQ(again->preview.rows[At(again->preview, line)].status, RowStatus::AlreadyPosted);
    }
    auto second = PostPreview(again->preview, Options(*again));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->posted, 1u); // only line 13, left out the first time
    EXPECT_EQ(store::TryFindByMember<LoanRepayment>(f.john.ID).value_or(std::vector<LoanRepayment>{}).size(), 1u);
    EXPECT_EQ(store::FindById<LoanApplication>(f.johnLoan2.ID, nullptr).Balance, 20000 - 250);
}

// A check-off row's key names the member, product and loan: the chosen ones go into it.
TEST_F(ImportFix, ACheckoffRowTakesTheChosenMemberIntoItsKey)
{
    CheckoffMapping mapping;
    mapping.employer = "Acme Ltd";
    mapping.memberColumn = "Member A/C";
    mapping.nameColumn = "Staff Name";
    mapping.sharesColumn = "Shares";
    mapping.savingsColumn = "Deposits";
    mapping.repaymentColumn = "Loan";
    Remittance remittance;
    remittance.period = "2026-03";
    remittance.receivedOn = DateTime::FromCivil(2026, 3, 28);
    remittance.remitted = 3400 + 400;
    const std::string path =
        testing::WriteTemporary("acme-2026-03.csv", "Payroll No,Staff Name,Member A/C,Shares,Deposits,Loan\n"
                                                    "P001,Jane W. Doe,000123,\"1,000.00\",,\n"
                                                    "P003,Mary Akinyi,78,,,2000.00\n"
                                                    "P005,Ann Chebet,999,400.00,,\n"
                                                    "P006,John Kamau,90,,,400.00\n");
    auto file = PreviewCheckoffFile(path, mapping, remittance);
    ASSERT_TRUE(file) << file.error().message;
    Preview& p = file->preview;
    const Directory& d = *file->directory;
    const std::size_t ann = At(p, 4);
    const std::size_t john = At(p, 5);
    EXPECT_EQ(p.rows[ann].reason, "no member with account number 999");
    EXPECT_EQ(p.rows[john].reason, "the member has 2 Active loans: choose the loan");

    // Jane's shares are on line 2 already: the same member and product twice is an exception.
    ASSERT_TRUE(ApplyChoice(p, ann, {f.jane.ID, Product::Shares, {}}, d, {}));
    EXPECT_EQ(p.rows[ann].status, RowStatus::Exception);
    EXPECT_EQ(p.rows[ann].reason, "the same member and product as line 2");
    // Ann's account takes savings: the product changes with the member.
    ASSERT_TRUE(ApplyChoiceStored(p, ann, {f.ann.ID, Product::Savings, {}}, d));
    EXPECT_EQ(p.rows[ann].status, RowStatus::Ready) << p.rows[ann].reason;
    EXPECT_EQ(p.rows[ann].key, CheckoffKey("Acme Ltd", "2026-03", 0, f.ann.ID, Product::Savings, {}));
    ASSERT_TRUE(ApplyChoiceStored(p, john, {f.john.ID, Product::Repayment, f.johnLoan1.ID}, d));
    EXPECT_EQ(p.rows[john].status, RowStatus::Ready) << p.rows[john].reason;
    EXPECT_EQ(p.rows[john].key, CheckoffKey("Acme Ltd", "2026-03", 0, f.john.ID, Product::Repayment, f.johnLoan1.ID));
    EXPECT_DOUBLE_EQ(p.scheduleTotal, remittance.remitted);

    auto batch = PostPreview(p, Options(*file));
    ASSERT_TRUE(batch) << batch.error().message;
    EXPECT_EQ(batch->posted, 4u);
    auto savings = store::TryFindByMember<Saving>(f.ann.ID);
    ASSERT_TRUE(savings);
    ASSERT_EQ(savings->size(), 1u);
    EXPECT_EQ(savings->front().Amount, 400);
    EXPECT_EQ(savings->front().DateOfPayment, DateTime::FromCivil(2026, 3, 28));
    EXPECT_EQ(store::FindById<LoanApplication>(f.johnLoan1.ID, nullptr).Balance, 10000 - 400);
    EXPECT_EQ(Key(p.rows[john].key).state, kPosted);
    EXPECT_EQ(Key(p.rows[ann].key).column, "Shares");

    // Read again, the file still names nobody on line 4, but that payment is posted: it shows so, and the
    // second posting adds nothing.
    auto again = PreviewCheckoffFile(path, mapping, remittance);
    ASSERT_TRUE(again) << again.error().message;
    for (const PreviewRow& row : again->preview.rows)
        EXPECT_EQ(row.status, RowStatus::AlreadyPosted) << "line " << row.line << ": " << row.reason;
    auto second = PostPreview(again->preview, Options(*again));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->posted, 0u);
    EXPECT_EQ(store::TryFindByMember<Saving>(f.ann.ID).value_or(std::vector<Saving>{}).size(), 1u);
    EXPECT_EQ(store::FindById<LoanApplication>(f.johnLoan1.ID, nullptr).Balance, 10000 - 400);
}

} // namespace
} // namespace kivora
