// Posting a paybill statement: every payment exactly once, as the forms store it, whether the file is
// imported twice, on two desks at the same moment, or by a program killed between any two of its writes.

#include "core/import_statement.h"
#include "helpers/importCommand.h"
#include "support/db_fixture.h"
#include "utils/backup.h"
#include "utils/books.h"
#include "utils/importPosting.h"
#include "utils/importUndo.h"
#include "utils/repaymentPosting.h"
#include "utils/restoreMarker.h"
#include "utils/store.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <unistd.h>

namespace kivora {
namespace {

using namespace imports;

// Drives the import end to end against a test database: a statement file is previewed, the preview
// is posted, and the tests then read back records, keys, batches, logs and the loan's balance.
// SetUp stores the same members and loan for the tests and writes the statement to a file, so five
// payments are ready to post. A hook called at named stages of a row stops a posting part-way, and
// a short lease lets the next import take over what was left. ExpectPostedOnce is the end state
// most scenarios must reach, however they got there.
class ImportPosting : public testing::DbTest
{
protected:
    // The base class goes first because the lines after it already store into the database. The
    // administrator is stored here since undoing and dismissing look the user up by id.
    void SetUp() override
    {
        DbTest::SetUp();
        f = testing::MakeStatementFixture();
        testing::StoreStatementFixture(f);
        admin = StoreUser("Admin One", "Admin");
        path = testing::WriteTemporary("march.csv", testing::StatementCsv());
    }
    // Username and FullName get the same text, so a test that finds "Admin One" in a batch cannot
    // tell which of the two was written.
    static ObjectId StoreUser(const std::string& name, const std::string& role)
    {
        User user;
        user.ID = ObjectId::New();
        user.Username = name;
        user.FullName = name;
        user.Role = role;
        EXPECT_TRUE(store::Insert(user));
        return user.ID;
    }
    void TearDown() override
    {
        // The hook outlives a test that ends early at a failed ASSERT, and some hooks hold
        // references to that test's locals. Clearing it here keeps it from stopping, or crashing,
        // the next test.
        SetImportFaultForTesting({});
        DbTest::TearDown();
    }

    // Reads the file afresh on each call, so a row whose key was stored since the last preview now
    // shows as already posted. On failure it records the error and hands back an empty preview,
    // letting the test run on to its other checks.
    FilePreview Preview() const
    {
        auto file = PreviewFile(path);
        EXPECT_TRUE(file) << file.error().message;
        return file.value_or(FilePreview{});
    }
    // The name and hash come from the preview, which ties the batch to the file that was read.
    // Lease and progress keep their defaults; tests that need others set them on the returned
    // options.
    static PostOptions Options(const FilePreview& file)
    {
        PostOptions options;
        options.fileName = file.fileName;
        options.sha256 = file.sha256;
        options.user = "Clerk One";
        return options;
    }
    // Previews and posts in one go, so the preview is as fresh as it can be. Tests that need a
    // stale preview, or a posting that fails, call Preview and PostPreview themselves.
    BatchResult Post() const
    {
        const FilePreview file = Preview();
        auto batch = PostPreview(file.preview, Options(file));
        EXPECT_TRUE(batch) << batch.error().message;
        return batch.value_or(BatchResult{});
    }

    template <class R> static std::vector<R> ByMember(const ObjectId& member)
    {
        auto found = store::TryFindByMember<R>(member);
        EXPECT_TRUE(found);
        return found.value_or(std::vector<R>{});
    }
    // Sorted so that the expected lists can be written in ascending order, whatever order the
    // records are read in: Jane's 1250 and 400 compare as {400, 1250}.
    template <class R> static std::vector<double> Amounts(const ObjectId& member)
    {
        std::vector<double> amounts;
        for (const R& r : ByMember<R>(member))
            amounts.push_back(r.Amount);
        std::ranges::sort(amounts);
        return amounts;
    }
    // A count that fails gives -1, which no expectation uses, so a database error cannot pass for
    // an empty collection.
    static std::int64_t Count(std::string_view collection, const bson_t* filter = nullptr)
    {
        const BsonPtr all = NewBson();
        return CountDocuments(collection, filter ? filter : all.get()).value_or(-1);
    }

    // The statement's five payments, each stored once, the loan's balance moved once, nothing left pending.
    void ExpectPostedOnce() const
    {
        // Amounts are checked per member and the collections are then counted as a whole: a
        // payment stored under the wrong member would slip past one of the two checks but not
        // both.
        EXPECT_EQ(Amounts<Share>(f.jane.ID), (std::vector<double>{400, 1250}));
        EXPECT_EQ(Amounts<Saving>(f.peter.ID), (std::vector<double>{800}));
        EXPECT_EQ(Amounts<LoanRepayment>(f.mary.ID), (std::vector<double>{300, 6000}));
        EXPECT_EQ(Count(CollectionOf<Share>::name), 2);
        EXPECT_EQ(Count(CollectionOf<Saving>::name), 1);
        EXPECT_EQ(Count(CollectionOf<LoanRepayment>::name), 2);
        EXPECT_EQ(store::FindById<LoanApplication>(f.maryLoan.ID, nullptr).Balance, 5000 - testing::kMaryRepaid);
        // A repayment carries this key until its balance step is finished, so one left behind
        // would mean a posting still half done even when the amounts look right.
        BsonPtr marked(BCON_NEW(kBalancePendingKey, "{", "$exists", BCON_BOOL(true), "}"));
        EXPECT_EQ(Count(CollectionOf<LoanRepayment>::name, marked.get()), 0);
        BsonPtr posted(BCON_NEW("state", BCON_UTF8(kPosted)));
        // Two counts are needed: five keys in all, and five in the posted state. Together they
        // rule out a sixth key that is pending, undoing or unconfirmed.
        EXPECT_EQ(Count(kKeysCollection), 5);
        EXPECT_EQ(Count(kKeysCollection, posted.get()), 5);
    }

    testing::StatementFixture f;
    ObjectId admin;
    std::string path;
};

// Checks the result, the stored records, the batch document and the log of one plain import. The
// statement also holds nine rows that cannot be posted, and these must not make the posting fail.
TEST_F(ImportPosting, PostsWhatIsReadyAsTheFormsStoreIt)
{
    const BatchResult batch = Post();
    EXPECT_EQ(batch.posted, 5u);
    EXPECT_DOUBLE_EQ(batch.postedAmount, 1250 + 300 + 6000 + 400 + 800);
    EXPECT_EQ(batch.exceptions, 9u);
    EXPECT_EQ(batch.alreadyPosted, 0u);
    EXPECT_EQ(batch.byProduct.at(Product::Shares).count, 2u);
    ExpectPostedOnce();

    // A share exactly as the share form stores it: the member's details copied, the day at 00:00 UTC.
    const std::vector<Share> shares = ByMember<Share>(f.jane.ID);
    const auto share = std::ranges::find_if(shares, [](const Share& s) { return s.Amount == 1250; });
    ASSERT_NE(share, shares.end());
    // Starts from the stored share and overwrites the fields under test, so the comparison covers
    // the whole record. Fields not set here, such as the ID and CreatedAt, are compared with
    // themselves, which is why CreatedAt has its own check below.
    Share expected = *share;
    expected.MemberId = f.jane.ID;
    expected.Member = "Jane Wanjiru Doe";
    expected.Phone = "0722926212";
    expected.IdNumber = "12345678";
    expected.AccountNumber = "000123";
    expected.AccountType = "Shares";
    expected.DateOfPayment = DateTime::FromCivil(2026, 3, 5);
    EXPECT_EQ(*share, expected);
    EXPECT_FALSE(share->CreatedAt.IsZero());
    // Reading into a Share drops keys the type does not know, so the comparison above would miss
    // an extra one. The raw document is counted against the share written out again to catch that.
    const BsonPtr raw = testing::RawDocument(CollectionOf<Share>::name, share->ID);
    const BsonPtr asForm = ToBson(*share);
    EXPECT_EQ(bson_count_keys(raw.get()), bson_count_keys(asForm.get())) << "no extra keys on a share";

    // A repayment as the repayment form stores it, "Paybil" as its form of payment.
    for (const LoanRepayment& r : ByMember<LoanRepayment>(f.mary.ID)) {
        EXPECT_EQ(r.LoanId, f.maryLoan.ID);
        EXPECT_EQ(r.Member, "Mary Akinyi");
        EXPECT_EQ(r.AccountNumber, "000078");
        EXPECT_EQ(r.IdNumber, "33445566");
        EXPECT_EQ(r.FormOfPayment, "Paybil");
        // The record is written before the balance step, so equal times show that the later steps
        // did not leave the repayment looking edited.
        EXPECT_EQ(r.CreatedAt, r.UpdatedAt);
        EXPECT_FALSE(r.CreatedAt.IsZero());
    }

    // The batch and its one log entry.
    const BsonPtr stored = testing::RawDocument(kBatchesCollection, batch.batchId);
    ASSERT_TRUE(stored);
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, stored.get(), "sha256"));
    EXPECT_EQ(std::string(bson_iter_utf8(&it, nullptr)), Sha256Hex(testing::StatementCsv()));
    ASSERT_TRUE(bson_iter_init_find(&it, stored.get(), "state"));
    EXPECT_EQ(std::string(bson_iter_utf8(&it, nullptr)), "posted");
    ASSERT_TRUE(bson_iter_init_find(&it, stored.get(), "file_name"));
    EXPECT_EQ(std::string(bson_iter_utf8(&it, nullptr)), "march.csv");
    auto logs = store::TryReadAll<Log>();
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ(logs->front().Title, "Import Payments");
    EXPECT_EQ(logs->front().User, "Clerk One");
    // The totals follow from the five payments: shares 1250 + 400 = 1650, savings 800, repayments
    // 300 + 6000 = 6300, together 8750.
    EXPECT_EQ(logs->front().Action, "Imported march.csv: 5 posted (8750) [Shares 2 (1650), Savings 1 (800), Loan "
                                    "Repayment 2 (6300)], 0 already posted, 9 exceptions");
}

// Covers both barriers against a second posting: the new preview marks the five rows as already
// posted, and posting that preview anyway succeeds with nothing posted rather than returning an
// error.
TEST_F(ImportPosting, TheSameFileTwicePostsOnce)
{
    Post();
    const FilePreview again = Preview();
    std::size_t already = 0;
    for (const PreviewRow& row : again.preview.rows) {
        EXPECT_FALSE(Posts(row)) << "line " << row.line;
        already += row.status == RowStatus::AlreadyPosted ? 1 : 0;
    }
    EXPECT_EQ(already, 5u);
    auto second = PostPreview(again.preview, Options(again));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->posted, 0u);
    ExpectPostedOnce();
}

// Two desks preview the same file and post it at the same moment, each with its own connections.
TEST_F(ImportPosting, TwoDesksAtOnceEachPaymentOnce)
{
    // One preview, taken before either desk posts, shows all five rows as ready to both. The
    // preview therefore cannot keep the desks apart; the posting itself has to.
    const FilePreview file = Preview();
    // Each thread writes its own slot and the slots are read after the joins, so no lock is
    // needed. A desk whose posting fails leaves its 0.
    std::size_t posted[2] = {0, 0};
    std::vector<std::thread> desks;
    for (int desk = 0; desk < 2; ++desk)
        desks.emplace_back([&, desk] {
            auto batch = PostPreview(file.preview, Options(file));
            if (batch)
                posted[desk] = batch->posted;
        });
    for (std::thread& t : desks)
        t.join();
    // How the rows split between the desks depends on timing, say 3 and 2 or 5 and 0, so the sum
    // is what can be checked.
    EXPECT_EQ(posted[0] + posted[1], 5u);
    ExpectPostedOnce();
}

// The program killed between any two writes of a posting (the fault stops it where a kill would), then
// started again: the second import recovers the stopped row and posts the rest, each payment once.
TEST_F(ImportPosting, KilledBetweenAnyTwoStepsThenImportedAgainPostsEachPaymentOnce)
{
    const struct
    {
        const char* stage;
        int line; // 6: a share, 9: a repayment
    } kills[] = {
        {"key", 6},     {"record", 6}, {"posted", 6}, {"key", 9},     {"record", 9},
        {"balance", 9}, {"posted", 9}, {"key", 18},   {"record", 18}, {"posted", 18},
    };
    for (const auto& kill : kills) {
        SCOPED_TRACE(std::string(kill.stage) + " of line " + std::to_string(kill.line));
        // Each case must start from untouched books, or keys from the case before would make the
        // rows count as already posted. The administrator stored by SetUp is not put back, as
        // nothing here undoes or dismisses.
        testing::EmptyTestDatabase();
        testing::StoreStatementFixture(f);
        // Holds the loop's current case by reference, so it must be cleared before the next
        // import. Otherwise that import would be stopped at the same place.
        SetImportFaultForTesting([&](std::string_view stage, int line) -> Status {
            if (stage == kill.stage && line == kill.line)
                return std::unexpected(Error{Error::kInvalid, "killed"});
            return Ok();
        });
        const FilePreview file = Preview();
        PostOptions options = Options(file);
        options.lease = std::chrono::milliseconds(0); // the killed desk's lease has run out by the next start
        auto killed = PostPreview(file.preview, options);
        ASSERT_FALSE(killed);
        EXPECT_EQ(killed.error().message, "killed");
        SetImportFaultForTesting({});
        // A lease of zero ends the moment it is taken; the short wait puts the clock clearly past
        // that moment, so the next import may take the row over.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

        // The batch's counts are not checked, since the stopped row may be finished by recovery
        // rather than posted by this batch. What matters is the state of the books.
        Post();
        ExpectPostedOnce();
        // And a third import changes nothing.
        Post();
        ExpectPostedOnce();
    }
}

// A repayment whose record was stored but whose loan went before its balance step: nobody can tell any
// more whether the balance took it. It is never guessed, but listed.
TEST_F(ImportPosting, ABalanceStepThatCannotBeConfirmedIsListedNotGuessed)
{
    SetImportFaultForTesting([](std::string_view stage, int line) -> Status {
        return stage == "record" && line == 9 ? Status(std::unexpected(Error{Error::kInvalid, "killed"})) : Ok();
    });
    const FilePreview file = Preview();
    PostOptions options = Options(file);
    options.lease = std::chrono::milliseconds(0);
    ASSERT_FALSE(PostPreview(file.preview, options));
    SetImportFaultForTesting({});
    // Recovery would need the loan to tell whether its balance had already taken the repayment.
    // With the loan gone there is nothing left to compare.
    ASSERT_TRUE(store::RemoveById<LoanApplication>(f.maryLoan.ID));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    auto recovered = RecoverImports();
    ASSERT_TRUE(recovered) << recovered.error().message;
    // Recovery as a whole still succeeds; the doubtful payment is reported by its key instead of
    // turning into an error. ListUnconfirmed then finds it again, so it is not lost once this
    // result is dropped.
    EXPECT_EQ(recovered->unconfirmed, (std::vector<std::string>{PaybillKey("QA4")}));
    auto listed = ListUnconfirmed();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().amount, 300);
    EXPECT_EQ(listed->front().member, "Mary Akinyi");
    EXPECT_EQ(listed->front().loanId, f.maryLoan.ID);
}

// An undo deletes the records and their keys but keeps the batch document, now in state "undone".
// Releasing the keys is what allows the second Post: were they kept, the preview would show the
// rows as already posted.
TEST_F(ImportPosting, UndoRemovesTheBatchAndGivesTheBalanceBackThenTheFileImportsAgain)
{
    const BatchResult batch = Post();
    auto undone = UndoBatch(batch.batchId, admin);
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(undone->removed, 5u);
    EXPECT_EQ(Count(CollectionOf<Share>::name), 0);
    EXPECT_EQ(Count(CollectionOf<Saving>::name), 0);
    EXPECT_EQ(Count(CollectionOf<LoanRepayment>::name), 0);
    EXPECT_EQ(Count(kKeysCollection), 0);
    EXPECT_EQ(store::FindById<LoanApplication>(f.maryLoan.ID, nullptr).Balance, 5000);
    const BsonPtr stored = testing::RawDocument(kBatchesCollection, batch.batchId);
    bson_iter_t it;
    ASSERT_TRUE(stored && bson_iter_init_find(&it, stored.get(), "state"));
    EXPECT_EQ(std::string(bson_iter_utf8(&it, nullptr)), "undone");
    auto logs = store::TryReadAll<Log>();
    ASSERT_TRUE(logs);
    // Counted by title because the log also holds the entry of the import itself.
    EXPECT_EQ(std::ranges::count_if(*logs, [](const Log& l) { return l.Title == "Import Undo"; }), 1);

    // Its keys are released: the same file posts again, once.
    EXPECT_EQ(Post().posted, 5u);
    ExpectPostedOnce();
}

// Only an administrator undoes a batch or dismisses a payment, whatever screen or command asks: the core
// reads the user's role itself.
TEST_F(ImportPosting, OnlyAnAdministratorUndoesOrDismisses)
{
    const BatchResult batch = Post();
    const ObjectId clerk = StoreUser("Clerk One", "User");
    // A user without the role, an empty id and an id that belongs to nobody all get the same
    // refusal, so an unknown user is treated no better than a clerk.
    for (const ObjectId& who : {clerk, ObjectId{}, ObjectId::New()}) {
        auto refused = UndoBatch(batch.batchId, who);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "Only an administrator can undo an import.");
    }
    // Nothing moved.
    ExpectPostedOnce();
    auto listed = ListReceivedNotPosted();
    ASSERT_TRUE(listed);
    ASSERT_FALSE(listed->empty());
    // The reason is a valid one, so the clerk's role is the only thing left to refuse. A blank
    // reason is refused too and would hide which check spoke.
    auto notDismissed = DismissUnposted(listed->front(), clerk, "refunded");
    ASSERT_FALSE(notDismissed);
    EXPECT_EQ(notDismissed.error().message, "Only an administrator can dismiss a payment received but not posted.");
    EXPECT_EQ(ListReceivedNotPosted().value_or(std::vector<Unposted>{}).size(), listed->size());

    // The same batch is undone by the administrator, which shows that the three refusals did not
    // leave it half undone.
    auto undone = UndoBatch(batch.batchId, admin);
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(undone->removed, 5u);
    const BsonPtr stored = testing::RawDocument(kBatchesCollection, batch.batchId);
    bson_iter_t it;
    ASSERT_TRUE(stored && bson_iter_init_find(&it, stored.get(), "undone_by"));
    EXPECT_EQ(std::string(bson_iter_utf8(&it, nullptr)), "Admin One");
}

// Each case changes one record or loan behind a finished import and expects the whole undo to be
// refused, not just the row concerned.
TEST_F(ImportPosting, UndoIsRefusedNamingTheRowsChangedSince)
{
    const struct
    {
        const char* name;
        // Returns void because ASSERT needs it. A failed ASSERT inside leaves the change function
        // alone; the test then goes on and fails at the checks after it.
        std::function<void(const testing::StatementFixture&)> change;
        const char* refusal;
    } cases[] = {
        {"a share edited",
         [](const testing::StatementFixture& f) {
             auto shares = store::TryFindByMember<Share>(f.jane.ID).value_or(std::vector<Share>{});
             const auto share = std::ranges::find_if(shares, [](const Share& s) { return s.Amount == 1250; });
             ASSERT_NE(share, shares.end());
             Share edited = *share;
             edited.Amount = 1520;
             ASSERT_TRUE(store::UpdateChanged(*share, edited));
         },
         "line 6 (QA1): the record was edited since the import"},
        {"a saving deleted",
         [](const testing::StatementFixture& f) {
             for (const Saving& s : store::TryFindByMember<Saving>(f.peter.ID).value_or(std::vector<Saving>{}))
                 ASSERT_TRUE(store::RemoveById<Saving>(s.ID));
         },
         "line 18 (QA12): the record was deleted since the import"},
        {"a loan cleared",
         [](const testing::StatementFixture& f) {
             // Sets the status and leaves the balance as it was, so the undo has to notice the
             // status itself and not a difference in money.
             BsonPtr update(BCON_NEW("$set", "{", "status", BCON_UTF8("Cleared"), "}"));
             const BsonPtr filter = IdFilter(f.maryLoan.ID);
             ASSERT_TRUE(UpdateOne(CollectionOf<LoanApplication>::name, filter.get(), update.get()));
         },
         "line 9 (QA4): its loan's status changed since the import (Active to Cleared)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::EmptyTestDatabase();
        testing::StoreStatementFixture(f);
        // Emptying the database removed the administrator too. Without a new one the undo would be
        // refused for the user's role, before the changed row is ever named.
        admin = StoreUser("Admin One", "Admin");
        const BatchResult batch = Post();
        c.change(f);
        // Counted after the change, since the cases differ: five records when a share is edited or
        // a loan cleared, four when the saving is deleted. The keys stay at five in all three.
        const std::int64_t records = Count(CollectionOf<Share>::name) + Count(CollectionOf<Saving>::name) +
                                     Count(CollectionOf<LoanRepayment>::name);
        auto undone = UndoBatch(batch.batchId, admin);
        ASSERT_FALSE(undone);
        EXPECT_NE(undone.error().message.find(c.refusal), std::string::npos) << undone.error().message;
        // Nothing moved.
        EXPECT_EQ(Count(CollectionOf<Share>::name) + Count(CollectionOf<Saving>::name) +
                      Count(CollectionOf<LoanRepayment>::name),
                  records);
        EXPECT_EQ(Count(kKeysCollection), 5);
    }
}

// Stopping between rows leaves whole rows posted and the rest not; the file imported again posts the rest.
TEST_F(ImportPosting, StoppedHalfWayThenImportedAgainPostsTheRest)
{
    const FilePreview file = Preview();
    PostOptions options = Options(file);
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    // Called before a row is started, with the rows done so far; returning false stops there. It
    // sees 0, 1 and 2 of 5 and refuses at 2, so two rows are posted and the third is not begun.
    options.progress = [&](std::size_t done, std::size_t total) {
        seen.emplace_back(done, total);
        return done < 2;
    };
    auto stopped = PostPreview(file.preview, options);
    // A stop asked for by the user is a result, not an error: the batch comes back with cancelled
    // set and its counts filled in.
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_TRUE(stopped->cancelled);
    EXPECT_EQ(stopped->posted, 2u);
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 5}, {1, 5}, {2, 5}}));
    EXPECT_EQ(Count(kKeysCollection), 2);
    EXPECT_EQ(Count(CollectionOf<Share>::name) + Count(CollectionOf<Saving>::name) +
                  Count(CollectionOf<LoanRepayment>::name),
              2);

    EXPECT_EQ(Post().posted, 3u);
    ExpectPostedOnce();
}

// "Check the books" lists an imported payment whose record went missing, an undo stopped half-way and a
// repayment whose balance step is unconfirmed.
TEST_F(ImportPosting, CheckTheBooksListsImportKeysThatNeedLooking)
{
    // The books are checked while still in order first, so the findings further down can come only
    // from the three changes made in between.
    Post();
    auto clean = books::Check({});
    ASSERT_TRUE(clean) << clean.error().message;
    EXPECT_TRUE(clean->imports.empty());

    const std::vector<Share> shares = ByMember<Share>(f.jane.ID);
    const auto share = std::ranges::find_if(shares, [](const Share& s) { return s.Amount == 1250; });
    ASSERT_NE(share, shares.end());
    ASSERT_TRUE(store::RemoveById<Share>(share->ID)); // behind the import's back
    // The next two states are written straight into the keys, with the records left in place. This
    // imitates an undo and a recovery that ended there, without having to stop a real one.
    BsonPtr undoing(BCON_NEW("$set", "{", "state", BCON_UTF8("undoing"), "}"));
    BsonPtr qa12(BCON_NEW("_id", BCON_UTF8(PaybillKey("QA12").c_str())));
    ASSERT_TRUE(UpdateOne(kKeysCollection, qa12.get(), undoing.get()));
    BsonPtr unconfirmed(BCON_NEW("$set", "{", "state", BCON_UTF8(kBalanceUnconfirmed), "}"));
    BsonPtr qa4(BCON_NEW("_id", BCON_UTF8(PaybillKey("QA4").c_str())));
    ASSERT_TRUE(UpdateOne(kKeysCollection, qa4.get(), unconfirmed.get()));

    auto report = books::Check({});
    ASSERT_TRUE(report) << report.error().message;
    std::vector<std::string> found;
    for (const books::ImportFinding& k : report->imports)
        found.push_back(k.key + ": " + k.what + " (" + k.member + ", " + FormatAmount(k.amount) + ", line " +
                        std::to_string(k.line) + ")");
    // The sort is by character, so QA12 comes before QA1: after the shared "mpesa:QA1" the digit 2
    // sorts before the colon.
    std::ranges::sort(found);
    EXPECT_EQ(found, (std::vector<std::string>{
                         "mpesa:QA12: undo stopped half-way (Peter Otieno, 800, line 18)",
                         "mpesa:QA1: key without its record (Jane Wanjiru Doe, 1250, line 6)",
                         "mpesa:QA4: balance unconfirmed (Mary Akinyi, 300, line 9)",
                     }));
    EXPECT_FALSE(report->clean());
}

// The keys, batches, mappings and locks are collections like any other: backed up, verified and restored.
TEST_F(ImportPosting, TheImportCollectionsGoThroughABackupAndRestore)
{
    Post();
    // The process id keeps two test runs on one machine out of each other's folder. Anything left
    // there by an earlier process with the same id is removed first.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kivora-import-backup-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    backup::BackupOptions options;
    options.folder = (folder / "backups").string();
    options.workingFolder = (folder / "work").string();
    std::filesystem::create_directories(options.workingFolder);
    auto written = backup::Backup(options);
    ASSERT_TRUE(written) << written.error().message;
    std::map<std::string, std::int64_t> counts;
    // A collection missing from the manifest reads as 0 in this map, so it fails the counts below
    // instead of going unnoticed.
    for (const auto& c : written->manifest.collections)
        counts[c.name] = c.count;
    EXPECT_EQ(counts[kKeysCollection], 5);
    EXPECT_EQ(counts[kBatchesCollection], 1);
    auto verified = backup::Verify(written->path, "");
    ASSERT_TRUE(verified) << verified.error().message;
    EXPECT_TRUE(verified->ok());

    const std::string original = DatabaseName();
    const std::string restored = original + "-restored";
    // From here on all reads and writes go to a second database, so the restore cannot simply find
    // the keys that the import left in the first. It is emptied first in case an earlier run left
    // something there.
    SetDatabaseNameForTesting(restored);
    testing::EmptyTestDatabase();
    backup::RestoreOptions into;
    into.workingFolder = (folder / "restored").string();
    into.safetyFolder = (folder / "safety").string();
    std::filesystem::create_directories(into.workingFolder);
    auto result = backup::Restore(written->path, into);
    // The counts are taken while the restored database is still the current one, but checked only
    // after the name and folder are put back. An ASSERT here would return early and leave later
    // tests working on the wrong database.
    const std::int64_t keys = Count(kKeysCollection);
    BsonPtr posted(BCON_NEW("state", BCON_UTF8(kPosted)));
    const std::int64_t postedKeys = Count(kKeysCollection, posted.get());
    const std::int64_t batches = Count(kBatchesCollection);
    testing::EmptyTestDatabase();
    SetDatabaseNameForTesting(original);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(keys, 5);
    EXPECT_EQ(postedKeys, 5);
    EXPECT_EQ(batches, 1);
}

// Exceptions left out stay listed as received, not posted, once per payment, until a later import posts them
// or an administrator dismisses them with a reason.
TEST_F(ImportPosting, MoneyReceivedButNotPostedStaysListed)
{
    Post();
    Post(); // the same exceptions again: listed once
    auto listed = ListReceivedNotPosted();
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->size(), 9u);

    // Grace's account becomes a "Shares" account: the next import posts her payment, and it leaves the list.
    Member grace = f.grace;
    grace.Account.AccountType = "Shares";
    // Grace's payment, QA10, was an exception because of her account. The next preview judges the
    // row anew, so correcting the member is enough and the file stays as it is.
    ASSERT_TRUE(store::Replace(grace));
    EXPECT_EQ(Post().posted, 1u);
    listed = ListReceivedNotPosted();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 8u);
    EXPECT_TRUE(std::ranges::none_of(*listed, [](const Unposted& u) { return u.receipt == "QA10"; }));

    // Points into the current list, so it must be used before that list is read again further
    // down.
    const auto masked = std::ranges::find_if(*listed, [](const Unposted& u) { return u.receipt == "QA7"; });
    ASSERT_NE(masked, listed->end());
    EXPECT_EQ(masked->line, 12);
    EXPECT_EQ(masked->amount, 400);
    EXPECT_EQ(masked->reason, "no account number and no usable phone number");
    // A reason of blanks is refused and must leave the payment listed. The list then goes from 8
    // to 7 with the proper dismissal, and the log holds one entry for it.
    EXPECT_FALSE(DismissUnposted(*masked, admin, "  "));
    ASSERT_TRUE(DismissUnposted(*masked, admin, "refunded to the payer on 06-03-2026"));
    listed = ListReceivedNotPosted();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 7u);
    auto logs = store::TryReadAll<Log>();
    ASSERT_TRUE(logs);
    EXPECT_EQ(std::ranges::count_if(*logs,
                                    [](const Log& l) {
                                        return l.Title == "Import Dismissal" &&
                                               l.Action == "Dismissed line 12 of march.csv (400): refunded to the "
                                                           "payer on 06-03-2026";
                                    }),
              1);
}

// Two program instances import one file at the same moment: each is this test binary started again with the
// database and the file named in its environment, running ImportChild alone.
TEST_F(ImportPosting, TwoProgramInstancesAtOnceEachPaymentOnce)
{
    // Threads share one process and whatever it keeps in memory. Separate processes share nothing
    // but the database, so this shows that the protection against double posting lives there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KIVORA_IMPORT_CHILD_DATABASE", QString::fromStdString(DatabaseName()));
    env.insert("KIVORA_IMPORT_CHILD_FILE", QString::fromStdString(path));
    env.insert("KIVORA_TEST_MONGODB_URI", QString::fromStdString(testing::TestDatabaseUri()));
    std::vector<std::unique_ptr<QProcess>> children;
    // Both children are started before either is waited for; waiting inside this loop would run
    // them one after the other.
    for (int i = 0; i < 2; ++i) {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::MergedChannels);
        // On Linux this path leads to the running binary itself. The filter keeps a child to the
        // ImportChild test, so it does not start children of its own.
        child->start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=ImportChild.*")});
        children.push_back(std::move(child));
    }
    std::size_t posted = 0;
    for (auto& child : children) {
        ASSERT_TRUE(child->waitForFinished(120'000));
        const QString output = QString::fromUtf8(child->readAll());
        EXPECT_EQ(child->exitCode(), 0) << output.toStdString();
        // A child that skipped its test also exits with 0, so the exit code alone proves little.
        // The "posted=" line shows that it really ran the import.
        const auto at = output.indexOf(QStringLiteral("posted="));
        ASSERT_GE(at, 0) << output.toStdString();
        // Skips the seven characters of "posted=" and cuts at the line's end, because the test
        // framework's own output follows: "posted=3" and a newline gives 3.
        posted += output.mid(at + 7).section(QLatin1Char('\n'), 0, 0).trimmed().toULongLong();
    }
    EXPECT_EQ(posted, 5u);
    ExpectPostedOnce();
}

// An entry in the restore journal is enough to refuse the posting. Reading the file for a preview
// still works; the refusal comes before any share is stored.
TEST_F(ImportPosting, RefusedWhileARestoreIsInProgress)
{
    BsonPtr entry(BCON_NEW("stage", BCON_UTF8("swap")));
    ASSERT_TRUE(InsertOne(backup::kJournalCollection, entry.get()));
    const FilePreview file = Preview();
    auto batch = PostPreview(file.preview, Options(file));
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message, "A restore is in progress; import the file when it has finished.");
    EXPECT_EQ(Count(CollectionOf<Share>::name), 0);
}

// The rows share a reading of the restore marker for a moment at most (a tenth of the restorer's settling
// time); a restore that marks the books during a posting stops it at the next write after that.
TEST_F(ImportPosting, ARestoreMarkedDuringAPostingStopsItOnceTheSharedReadingRunsOut)
{
    using namespace std::chrono_literals;
    // The third value is the settling time: a tenth of 400 ms gives the 40 ms for which a reading
    // may be shared.
    restore::SetTimingForTesting({100ms, 2000ms, 400ms}); // readings shared for 40 ms at most
    // A client taken straight from the pool, so the marker can be written without the checks that
    // this program's own writes go through. It has to go back to the pool, after the collection
    // made from it is destroyed.
    mongoc_client_t* client = mongoc_client_pool_pop(Client());
    mongoc_collection_t* markers =
        mongoc_client_get_collection(client, DatabaseName().c_str(), restore::kMarkerCollection);
    // The hook is used here for its timing, not to fail: it returns Ok, so the posting must stop
    // by noticing the marker itself.
    SetImportFaultForTesting([&](std::string_view stage, int line) -> Status {
        if (stage == "posted" && line == 6) {
            // Another desk's restore marks the books, written as that desk would, past our check.
            BsonPtr marker(BCON_NEW("_id", BCON_UTF8("restore"), "host", BCON_UTF8("front-desk"), "pid",
                                    BCON_INT64(4242), "user", BCON_UTF8("Peter Otieno"), "epoch", BCON_UTF8("another"),
                                    "beat", BCON_INT64(0), "started", BCON_DATE_TIME(1'797'000'000'000)));
            EXPECT_TRUE(mongoc_collection_insert_one(markers, marker.get(), nullptr, nullptr, nullptr));
            // Longer than the 40 ms, so the reading made before the marker was written has run out
            // by the next write.
            std::this_thread::sleep_for(100ms);
        }
        return Ok();
    });
    const FilePreview file = Preview();
    PostOptions options = Options(file);
    options.lease = std::chrono::milliseconds(0); // each row its own chunk, and recovered by the next import
    auto batch = PostPreview(file.preview, options);
    // Everything from here to the timing reset comes before the first ASSERT. An early return
    // would leave the marker in place, the client out of the pool and the short timings in force
    // for later tests.
    SetImportFaultForTesting({});
    BsonPtr all = NewBson();
    EXPECT_TRUE(mongoc_collection_delete_many(markers, all.get(), nullptr, nullptr, nullptr));
    mongoc_collection_destroy(markers);
    mongoc_client_pool_push(Client(), client);
    restore::SetTimingForTesting({});

    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().code, restore::kInProgress) << batch.error().message;
    EXPECT_EQ(Amounts<Share>(f.jane.ID), (std::vector<double>{1250})); // line 6 only
    EXPECT_EQ(Count(kKeysCollection), 1);
    // Once the restore is gone, the same file posts the rest, each payment once.
    EXPECT_EQ(Post().posted, 4u);
    ExpectPostedOnce();
}

// Rows finish their last writes a chunk at a time; a desk stopped with a chunk unfinished leaves its keys pending
// under its lease, and the next import after the lease finishes them: still each payment once.
TEST_F(ImportPosting, StoppedWithAChunkUnfinishedThenImportedAgainPostsEachPaymentOnce)
{
    using namespace std::chrono_literals;
    SetImportFaultForTesting([](std::string_view stage, int line) -> Status {
        return stage == "balance" && line == 10 ? Status(std::unexpected(Error{Error::kInvalid, "killed"})) : Ok();
    });
    const FilePreview file = Preview();
    PostOptions options = Options(file);
    options.lease = 400ms; // chunks of 100 ms at most
    ASSERT_FALSE(PostPreview(file.preview, options));
    SetImportFaultForTesting({});
    // Longer than the 400 ms lease; a sooner import would find the keys still held by the stopped
    // desk.
    std::this_thread::sleep_for(500ms);
    const BatchResult second = Post();
    // How many rows were finished before the stop depends on where the chunks fell, so either
    // count may vary. Their sum must be the five payments.
    EXPECT_EQ(second.posted + second.alreadyPosted, 5u);
    ExpectPostedOnce();
}

TEST_F(ImportPosting, APreviewStoppedEndsWithoutAResultAndStoresNothing)
{
    // The flag is already set when reading starts, so the outcome does not depend on timing. The
    // second read passes a flag that stays false, to show that merely giving one does not stop the
    // preview.
    const std::atomic<bool> stop{true};
    auto stopped = PreviewFile(path, {}, &stop);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, kPreviewStopped);
    const std::atomic<bool> go{false};
    auto read = PreviewFile(path, {}, &go);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(Summarise(read->preview).posting.count, 5u);
    EXPECT_EQ(Count(kKeysCollection), 0);
}

// Runs the command in-process and reads what it prints. Both runs return the code for exceptions
// left, since nine rows still need a person even when the rest posts without trouble.
TEST_F(ImportPosting, CommandLineDryRunThenPost)
{
    ::testing::internal::CaptureStdout();
    const int dry = RunImportCommand({{"--import", path}, {"--dry-run", ""}});
    const std::string preview = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(dry, kImportExceptionsLeft);
    EXPECT_EQ(Count(CollectionOf<Share>::name), 0);
    // Builds a table row with the widths the command prints: label to the left in 16 places, count
    // to the right in 6, amount to the right in 16. A change to the command's layout has to be
    // made here too.
    const auto line = [](const char* label, int count, const char* amount) {
        char text[128];
        std::snprintf(text, sizeof text, "  %-16s %6d %16s\n", label, count, amount);
        return std::string(text);
    };
    // The figures tie together: ready 3 and warning 2 make the 5 to post, and 1950.00 + 6800.00 =
    // 8750.00. Rows with a warning are thus posted, while exceptions and skipped rows are not.
    for (const std::string& part :
         {std::string("M-Pesa paybill statement: march.csv"), line("ready", 3, "1950.00"),
          line("warning", 2, "6800.00"), line("exception", 9, "4199.00"), line("skipped", 4, "2650.00"),
          line("Loan Repayment", 2, "6300.00"), line("to post", 5, "8750.00"),
          std::string("  line 7: QA2 500.00: savings are taken only"),
          std::string("  line 23: QA17 1000.00: \"12a3\" is not an account number")})
        EXPECT_NE(preview.find(part), std::string::npos) << part << "\nin\n" << preview;

    ::testing::internal::CaptureStdout();
    const int posted = RunImportCommand({{"--import", path}});
    const std::string summary = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(posted, kImportExceptionsLeft);
    EXPECT_NE(summary.find(": 5 posted (8750.00), 0 already posted, 9 exceptions"), std::string::npos) << summary;
    ExpectPostedOnce();
    auto logs = store::TryReadAll<Log>();
    ASSERT_TRUE(logs);
    // One entry after two runs: the dry run wrote no log.
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ(logs->front().User, ""); // nobody is logged in on the command line

    // A check-off needs its three values and a saved mapping.
    EXPECT_EQ(RunImportCommand({{"--import", path}, {"--employer", "Acme"}}), 1);
}

// The program instance of TwoProgramInstancesAtOnceEachPaymentOnce; skipped when run on its own.
TEST(ImportChild, PostsTheFileNamedByTheParent)
{
    const QByteArray database = qgetenv("KIVORA_IMPORT_CHILD_DATABASE");
    const QByteArray file = qgetenv("KIVORA_IMPORT_CHILD_FILE");
    // Lets a normal run of the whole test program pass, where nobody has set these two variables.
    if (database.isEmpty() || file.isEmpty())
        GTEST_SKIP() << "started by ImportPosting.TwoProgramInstancesAtOnceEachPaymentOnce";
    SetDatabaseNameForTesting(database.toStdString());
    ConnectDB(testing::TestDatabaseUri(), nullptr);
    ASSERT_NE(Client(), nullptr);
    auto preview = PreviewFile(file.toStdString());
    ASSERT_TRUE(preview) << preview.error().message;
    PostOptions options;
    options.fileName = preview->fileName;
    options.sha256 = preview->sha256;
    auto batch = PostPreview(preview->preview, options);
    ASSERT_TRUE(batch) << batch.error().message;
    // The parent finds this line by its "posted=" and reads the number up to the newline, so both
    // must stay as they are. Output to a pipe is buffered, hence the flush.
    std::printf("posted=%zu\n", batch->posted);
    std::fflush(stdout);
}

} // namespace
} // namespace kivora
