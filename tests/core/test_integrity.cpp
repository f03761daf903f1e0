// The books stay right in a real office: edits that write only what they changed, amounts as clerks type
// them, and account numbers that stay unique across processes, folders and desks.

#include "helpers/accountSequence.h"
#include "helpers/passportPhoto.h"
#include "support/db_fixture.h"
#include "utils/books.h"
#include "utils/store.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace kivora {
namespace {

namespace fs = std::filesystem;

// ---- amounts as clerks type them -----------------------------------------------------------------

TEST(ReadAmount, GroupingCommasAndSpacesAreReadAndAnythingElseIsNot)
{
    const struct
    {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1,000", 1000},
        {" 500", 500},
        {"500 ", 500},
        {"\t750\t", 750},
        {"1,250,000.50", 1250000.5},
        {"12.5", 12.5},
        {"-500", -500},
        {"-1,000", -1000},
        {"+7", 7},
        {"0", 0},
        {"999,999", 999999},
        {"abc", std::nullopt},
        {"1,00", std::nullopt},
        {"1,0000", std::nullopt},
        {"1000,000", std::nullopt},
        {",000", std::nullopt},
        {"1,", std::nullopt},
        {"1,000.5,0", std::nullopt},
        {"1 000", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"1e3", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1..2", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadAmount(c.text), c.value) << '"' << c.text << '"';
}

// ---- edits write only what they changed ------------------------------------------------------------

TEST(ChangedFields, NestedKeysAreComparedOneByOneAndListsWhole)
{
    Member before;
    before.ID = ObjectId::New();
    before.Personal.FullName = "Old";
    before.Contact.Phone = "+254700000001";
    Member after = before;
    after.Personal.FullName = "New";
    const BsonPtr changes = ChangedFields(ToBson(before).get(), ToBson(after).get());
    char* json = bson_as_relaxed_extended_json(changes.get(), nullptr);
    EXPECT_STREQ(json, R"({ "personal.fullname" : "New" })");
    bson_free(json);
    EXPECT_TRUE(bson_empty(ChangedFields(ToBson(before).get(), ToBson(before).get()).get()));

    LoanApplication loan;
    loan.Guarantors = {{ObjectId::New(), "A"}};
    LoanApplication more = loan;
    more.Guarantors.push_back({ObjectId::New(), "B"});
    const BsonPtr listChange = ChangedFields(ToBson(loan).get(), ToBson(more).get());
    EXPECT_TRUE(Sets(listChange.get(), "guarantors"));
    EXPECT_EQ(bson_count_keys(listChange.get()), 1u);
}

class StaleCopies : public testing::DbTest
{
};

// Every edit path, as the core sees it: the form's copy (`before`), what another desk stored meanwhile,
// and what the form changed. The other desk's change must survive the save.
template <class R>
void ExpectOtherDeskKept(R seeded, const std::function<void(R&)>& otherDesk, const std::function<void(R&)>& formEdit,
                         Status (*update)(const R&, const R&))
{
    seeded.ID = ObjectId::New();
    ASSERT_TRUE(store::Insert(seeded));
    R stored = seeded;
    otherDesk(stored);
    ASSERT_TRUE(store::Replace(stored));

    R edited = seeded; // the form's copy, taken before the other desk's change
    formEdit(edited);
    ASSERT_TRUE(update(seeded, edited));

    R expected = stored;
    formEdit(expected);
    EXPECT_EQ(store::FindById<R>(seeded.ID, nullptr), expected);

    // Saving the same form again without a change writes nothing and still succeeds.
    ASSERT_TRUE(update(edited, edited));
    EXPECT_EQ(store::FindById<R>(seeded.ID, nullptr), expected);
}

// A contribution form corrects the date while another desk corrected the amount.
template <class R> void ContributionCase(Status (*update)(const R&, const R&))
{
    R seeded{};
    seeded.Member = "Ann";
    seeded.Amount = 100;
    ExpectOtherDeskKept<R>(
        seeded, [](R& r) { r.Amount = 150; }, [](R& r) { r.DateOfPayment = DateTime::FromCivil(2024, 3, 5); },
        update);
}

TEST_F(StaleCopies, EveryEditPathKeepsWhatAnotherDeskStoredMeanwhile)
{
    {
        SCOPED_TRACE("profile and user edit: password and role changed meanwhile");
        User user{.Username = "njeri", .FullName = "Lucy", .Phone = "1", .Role = "User", .Password = "old-hash"};
        ExpectOtherDeskKept<User>(
            user, [](User& u) { u.Password = "new-hash", u.Role = "Admin"; },
            [](User& u) { u.FullName = "Lucy Njeri", u.Phone = "+254711222333"; }, &UpdateUser);
    }
    {
        SCOPED_TRACE("member edit: totals and email changed meanwhile");
        Member member;
        member.Personal.FullName = "John";
        ExpectOtherDeskKept<Member>(
            member, [](Member& m) { m.TotalShares = 500, m.Contact.Email = "desk2@example.com"; },
            [](Member& m) { m.Personal.Occupation = "Trader"; }, &UpdateMember);
    }
    {
        SCOPED_TRACE("share");
        ContributionCase<Share>(&UpdateShare);
    }
    {
        SCOPED_TRACE("saving");
        ContributionCase<Saving>(&UpdateSaving);
    }
    {
        SCOPED_TRACE("salary");
        ContributionCase<Salary>(&UpdateSalary);
    }
    {
        SCOPED_TRACE("business");
        ContributionCase<Business>(&UpdateBusiness);
    }
    {
        SCOPED_TRACE("organisation details: motto changed meanwhile");
        Parameters details{.Name = "Old Sacco", .Motto = "Old motto"};
        ExpectOtherDeskKept<Parameters>(
            details, [](Parameters& p) { p.Motto = "Saving together"; }, [](Parameters& p) { p.Name = "New Sacco"; },
            &UpdateParameters);
    }
    {
        SCOPED_TRACE("loan application: status changed meanwhile, purpose edited");
        LoanApplication loan{.Status = "Pending", .Purpose = "Fees", .Amount = 1000, .Balance = 1000};
        ExpectOtherDeskKept<LoanApplication>(
            loan, [](LoanApplication& l) { l.Status = "Active"; },
            [](LoanApplication& l) { l.Purpose = "Expansion"; }, &UpdateLoanApplication);
    }
    {
        SCOPED_TRACE("repayment: form of payment changed meanwhile, member name edited");
        LoanRepayment payment{.Member = "Ann", .FormOfPayment = "Cash", .Amount = 100};
        payment.LoanId = ObjectId::New();
        ExpectOtherDeskKept<LoanRepayment>(
            payment, [](LoanRepayment& r) { r.FormOfPayment = "Paybil"; },
            [](LoanRepayment& r) { r.Member = "Ann Wairimu"; }, &UpdateLoanRepayment);
    }
}

TEST_F(StaleCopies, AVanishedRecordIsNotFound)
{
    Share share{.Member = "Ann", .Amount = 100};
    share.ID = ObjectId::New();
    Share edited = share;
    edited.Amount = 200;
    EXPECT_TRUE(UpdateShare(share, edited).error().IsNotFound());
    EXPECT_TRUE(UpdateShare(share, share).error().IsNotFound());
    EXPECT_EQ(CountShares(nullptr), 0);
}

double Balance(const ObjectId& loan)
{
    return store::FindById<LoanApplication>(loan, nullptr).Balance;
}

LoanApplication StoreLoan(double amount)
{
    LoanApplication loan{.Status = "Active", .Amount = amount, .Balance = amount};
    loan.ID = ObjectId::New();
    EXPECT_TRUE(AddLoanApplication(loan));
    return loan;
}

TEST_F(StaleCopies, ALoanEditMovesTheBalanceByTheChangeInAmount)
{
    const LoanApplication opened = StoreLoan(1000);
    // Meanwhile another desk records a repayment of 300 and marks the loan cleared.
    LoanRepayment payment{.Amount = 300};
    payment.ID = ObjectId::New();
    payment.LoanId = opened.ID;
    ASSERT_TRUE(AddLoanRepayment(payment, nullptr));
    LoanApplication cleared = store::FindById<LoanApplication>(opened.ID, nullptr);
    cleared.Status = "Cleared";
    ASSERT_TRUE(UpdateLoanApplication(cleared));

    LoanApplication edited = opened;
    edited.Amount = 1500;
    edited.Purpose = "Expansion";
    ASSERT_TRUE(UpdateLoanApplication(opened, edited));
    const LoanApplication stored = store::FindById<LoanApplication>(opened.ID, nullptr);
    EXPECT_EQ(stored.Amount, 1500);
    EXPECT_EQ(stored.Balance, 1200); // 1000 - 300 + 500
    EXPECT_EQ(stored.Status, "Cleared");
    EXPECT_EQ(stored.Purpose, "Expansion");

    // Another desk raised the amount meanwhile: the change is measured from the stored amount.
    LoanApplication desk2 = stored;
    desk2.Amount = 2000;
    ASSERT_TRUE(UpdateLoanApplication(stored, desk2));
    EXPECT_EQ(Balance(opened.ID), 1700);
    LoanApplication mine = stored; // still the copy at amount 1500
    mine.Amount = 1800;
    ASSERT_TRUE(UpdateLoanApplication(stored, mine));
    EXPECT_EQ(Balance(opened.ID), 1500); // 1700 - (2000 - 1800)
}

TEST_F(StaleCopies, ARepaymentEditMovesBalancesByWhatIsStoredNow)
{
    const LoanApplication first = StoreLoan(1000);
    const LoanApplication second = StoreLoan(500);
    LoanRepayment opened{.FormOfPayment = "Cash", .Amount = 100};
    opened.ID = ObjectId::New();
    opened.LoanId = first.ID;
    ASSERT_TRUE(AddLoanRepayment(opened, nullptr));
    EXPECT_EQ(Balance(first.ID), 900);

    // Another desk corrects the amount to 150 meanwhile (the balance follows).
    LoanRepayment desk2 = opened;
    desk2.Amount = 150;
    ASSERT_TRUE(UpdateLoanRepayment(opened, desk2));
    EXPECT_EQ(Balance(first.ID), 850);

    // This desk, from its older copy, raises it to 200: the balance moves by 50, not 100.
    LoanRepayment mine = opened;
    mine.Amount = 200;
    ASSERT_TRUE(UpdateLoanRepayment(opened, mine));
    EXPECT_EQ(Balance(first.ID), 800);

    // Only the form of payment corrected: no balance moves.
    LoanRepayment fop = mine;
    fop.FormOfPayment = "Paybil";
    ASSERT_TRUE(UpdateLoanRepayment(mine, fop));
    EXPECT_EQ(Balance(first.ID), 800);

    // Moved to the other loan: given back to the first, taken off the second.
    LoanRepayment moved = fop;
    moved.LoanId = second.ID;
    ASSERT_TRUE(UpdateLoanRepayment(fop, moved));
    EXPECT_EQ(Balance(first.ID), 1000);
    EXPECT_EQ(Balance(second.ID), 300);

    // Moved away from a loan that was deleted meanwhile: nothing to give back, the move still happens.
    ASSERT_TRUE(DeleteLoanApplication(second.ID, nullptr));
    LoanRepayment back = moved;
    back.LoanId = first.ID;
    ASSERT_TRUE(UpdateLoanRepayment(moved, back));
    EXPECT_EQ(Balance(first.ID), 800);
    EXPECT_EQ(store::FindById<LoanRepayment>(opened.ID, nullptr).LoanId, first.ID);
}

// ---- account numbers across processes, folders and desks --------------------------------------------

constexpr const char* kChildFolder = "KIVORA_ACCOUNT_CHILD_FOLDER";
constexpr const char* kChildDatabase = "KIVORA_ACCOUNT_CHILD_DATABASE";
constexpr const char* kChildCount = "KIVORA_ACCOUNT_CHILD_COUNT";

// Not a test of its own: the body of each of the processes AccountNumbers starts. It issues numbers from
// the sequence file in its folder and registers a member under each, as the member wizard does.
TEST(AccountNumberChild, IssueAndRegister)
{
    const char* folder = std::getenv(kChildFolder);
    const char* database = std::getenv(kChildDatabase);
    const char* count = std::getenv(kChildCount);
    if (!folder || !database || !count)
        GTEST_SKIP() << "run by AccountNumbers in a process of its own";
    SetDatabaseNameForTesting(database);
    testing::RecordReports();
    ConnectDB(testing::TestDatabaseUri(), nullptr);
    ASSERT_NE(Client(), nullptr);
    const std::string path = (fs::path(folder) / AccountSequenceFile).string();
    const int n = std::atoi(count);
    for (int i = 0; i < n; ++i) {
        auto number = NextAccountNumber(path);
        ASSERT_TRUE(number) << number.error().message;
        Member member;
        member.ID = ObjectId::New();
        member.Personal.FullName = "Member " + std::to_string(::getpid()) + "-" + std::to_string(i);
        member.Account.AccountNumber = *number;
        const Status added = AddMemberWithAccountNumber(member, path);
        ASSERT_TRUE(added) << added.error().message;
    }
}

class AccountNumbers : public testing::DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        root = fs::temp_directory_path() / ("kivora-accounts-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
    }
    void TearDown() override
    {
        fs::remove_all(root);
        DbTest::TearDown();
    }

    // Starts this test program again, running only the child above, in `folder`.
    pid_t Start(const fs::path& folder, int count)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back(std::string(kChildFolder) + "=" + folder.string());
        env.push_back(std::string(kChildDatabase) + "=" + DatabaseName());
        env.push_back(std::string(kChildCount) + "=" + std::to_string(count));
        env.push_back("KIVORA_TEST_MONGODB_URI=" + testing::TestDatabaseUri());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=AccountNumberChild.IssueAndRegister";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        return pid;
    }

    static bool Succeeded(pid_t pid)
    {
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    void ExpectNoDuplicate(std::size_t expected)
    {
        const std::vector<Member> members = GetAllMembers(nullptr);
        EXPECT_EQ(members.size(), expected);
        std::set<std::string> numbers;
        for (const Member& m : members)
            EXPECT_TRUE(numbers.insert(m.Account.AccountNumber).second) << "issued twice: " << m.Account.AccountNumber;
    }

    fs::path root;
};

TEST_F(AccountNumbers, TwoProcessesInOneFolderNeverIssueOneNumberTwice)
{
    const pid_t first = Start(root / "a", 500);
    const pid_t second = Start(root / "a", 500);
    EXPECT_TRUE(Succeeded(first));
    EXPECT_TRUE(Succeeded(second));
    ExpectNoDuplicate(1000);
    // Nothing of the temporary files is left behind.
    for (const auto& entry : fs::directory_iterator(root / "a"))
        EXPECT_EQ(entry.path().filename(), AccountSequenceFile);
}

TEST_F(AccountNumbers, TwoFoldersAgainstOneDatabaseNeverIssueOneNumberTwice)
{
    const pid_t first = Start(root / "a", 500);
    const pid_t second = Start(root / "b", 500);
    EXPECT_TRUE(Succeeded(first));
    EXPECT_TRUE(Succeeded(second));
    ExpectNoDuplicate(1000);
}

TEST_F(AccountNumbers, ANewFolderIssuesAboveTheHighestStoredNumberComparedAsANumber)
{
    for (const char* number : {"000041", "999999", "1000000", "A-17"}) {
        Member member;
        member.ID = ObjectId::New();
        member.Account.AccountNumber = number;
        ASSERT_TRUE(AddMember(member));
    }
    const std::string path = (root / "a" / AccountSequenceFile).string();
    EXPECT_EQ(HighestStoredAccountNumber().value_or(-1), 1000000);
    EXPECT_EQ(NextAccountNumber(path).value_or(""), "1000001");
    EXPECT_EQ(NextAccountNumber(path).value_or(""), "1000002"); // the file remembers it
}

TEST_F(AccountNumbers, ANumberTakenByAnotherDeskIsSkipped)
{
    ASSERT_TRUE(EnsureAccountNumberIndex());
    const std::string path = (root / "a" / AccountSequenceFile).string();
    Member other;
    other.ID = ObjectId::New();
    other.Account.AccountNumber = "000001";
    ASSERT_TRUE(AddMember(other));
    Member racing; // issued 000001 on a desk that had not seen the other one yet
    racing.ID = ObjectId::New();
    racing.Account.AccountNumber = "000001";
    ASSERT_TRUE(AddMemberWithAccountNumber(racing, path));
    EXPECT_EQ(racing.Account.AccountNumber, "000002");
    ExpectNoDuplicate(2);
}

TEST_F(AccountNumbers, WithDuplicatesAlreadyStoredTheNumberIsCheckedBeforeInserting)
{
    for (int i = 0; i < 2; ++i) {
        Member twin;
        twin.ID = ObjectId::New();
        twin.Account.AccountNumber = "000005";
        ASSERT_TRUE(AddMember(twin));
    }
    EXPECT_FALSE(EnsureAccountNumberIndex());
    const std::string path = (root / "a" / AccountSequenceFile).string();
    Member member;
    member.ID = ObjectId::New();
    member.Account.AccountNumber = "000005";
    ASSERT_TRUE(AddMemberWithAccountNumber(member, path));
    EXPECT_EQ(member.Account.AccountNumber, "000006");
}

// ---- Check the books at the size of a large co-operative ---------------------------------------------

TEST_F(StaleCopies, CheckingTheBooksOfTwentyThousandMembersTakesAHandfulOfReads)
{
    constexpr int kMembers = 20'000, kLoans = 4'000;
    std::vector<Member> members(kMembers);
    std::vector<Share> shares(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        members[i].ID = ObjectId::New();
        members[i].Personal.FullName = "Member " + std::to_string(i);
        char number[16];
        std::snprintf(number, sizeof number, "%06d", i + 1);
        members[i].Account.AccountNumber = number;
        shares[i].ID = ObjectId::New();
        shares[i].MemberId = members[i].ID;
        shares[i].Amount = 100;
    }
    members[7].Account.AccountNumber = members[8].Account.AccountNumber; // one number held twice
    shares[9].MemberId = ObjectId::New();                                // one share of a deleted member
    std::vector<LoanApplication> loans(kLoans);
    std::vector<LoanRepayment> repayments(kLoans);
    for (int i = 0; i < kLoans; ++i) {
        loans[i].ID = ObjectId::New();
        loans[i].Amount = 1000;
        loans[i].Balance = i == 5 ? 1000 : 900; // one balance that missed its repayment
        repayments[i].ID = ObjectId::New();
        repayments[i].LoanId = loans[i].ID;
        repayments[i].Amount = 100;
    }
    // Seeding and the check run off this (the event) thread, as the screen runs the check: with the
    // longer bound of background reads.
    const auto insert = [](auto& records) {
        using R = typename std::decay_t<decltype(records)>::value_type;
        for (std::size_t at = 0; at < records.size(); at += 2000) {
            const std::span<const R> chunk =
                std::span<const R>(records).subspan(at, std::min<std::size_t>(2000, records.size() - at));
            ASSERT_TRUE(std::async(std::launch::async, [chunk] { return store::InsertAll<R>(chunk); }).get());
        }
    };
    insert(members);
    insert(shares);
    insert(loans);
    insert(repayments);

    const auto began = std::chrono::steady_clock::now();
    const auto report = std::async(std::launch::async, [] { return books::Check({}); }).get();
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(report) << report.error().message;
    std::printf("[ figures  ] Check the books, %d members, %d loans: %.1f s\n", kMembers, kLoans, seconds);
    ASSERT_EQ(report->loans.size(), 1u);
    EXPECT_EQ(report->loans[0].loanId, loans[5].ID);
    EXPECT_EQ(report->loans[0].expected, 900);
    ASSERT_EQ(report->duplicateAccounts.size(), 1u);
    EXPECT_EQ(report->duplicateAccounts[0].memberIds.size(), 2u);
    ASSERT_EQ(report->orphanContributions.size(), 1u);
    EXPECT_EQ(report->orphanContributions[0].id, shares[9].ID);
    EXPECT_TRUE(report->orphanRepayments.empty());
    EXPECT_LT(seconds, 240); // generous: the bundled server is slow on large data, a real MongoDB takes seconds
}

// ---- photographs -------------------------------------------------------------------------------------

quint32 Crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

class Photographs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kivora-photos-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    QString PathOf(const char* name) const { return QString::fromStdString((dir / name).string()); }
    fs::path dir;
};

// A 50-megapixel phone photograph decodes; a header that claims billions of pixels is refused before
// anything is decoded; a damaged file is refused with a message that says why.
TEST_F(Photographs, CameraPhotosUpToFiftyMegapixelsAreReadAndBombsAreNot)
{
    {
        QImage photo(8160, 6120, QImage::Format_RGB888); // 49.9 megapixels
        photo.fill(QColor(30, 120, 200));
        ASSERT_TRUE(photo.save(PathOf("phone.jpg"), "JPEG", 50));
    }
    const Result<QImage> phone = DecodePicture(PathOf("phone.jpg"));
    ASSERT_TRUE(phone) << phone.error().message;
    EXPECT_EQ(phone->size(), QSize(8160, 6120));

    // A PNG whose header claims 100,000 x 100,000 pixels, and nothing after the header.
    QByteArray bomb("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR", 4);
    ihdr.append(QByteArray(13, '\0'));
    qToBigEndian<quint32>(100000, ihdr.data() + 4);
    qToBigEndian<quint32>(100000, ihdr.data() + 8);
    ihdr[12] = 8; // bit depth
    ihdr[13] = 2; // truecolour
    QByteArray length(4, '\0');
    qToBigEndian<quint32>(13, length.data());
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(Crc32(ihdr), crc.data());
    bomb += length + ihdr + crc;
    {
        QFile file(PathOf("bomb.png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bomb);
    }
    // Refused before any pixel is decoded: by its size, or by the reader already at the header.
    const Result<QImage> refused = DecodePicture(PathOf("bomb.png"));
    ASSERT_FALSE(refused);
    const std::string why = refused.error().message;
    EXPECT_TRUE(why.find("100000 x 100000 pixels") != std::string::npos ||
                why.find("cannot read the picture's size") != std::string::npos)
        << why;

    // A file that starts like a JPEG and holds nothing after the start.
    {
        QFile cut(PathOf("cut.jpg"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        QByteArray start("\xFF\xD8\xFF\xE0", 4);
        start.append(600, '\0');
        cut.write(start);
    }
    const Result<QImage> damaged = DecodePicture(PathOf("cut.jpg"));
    ASSERT_FALSE(damaged);
    EXPECT_NE(damaged.error().message.find("damaged"), std::string::npos) << damaged.error().message;
}

} // namespace
} // namespace kivora
