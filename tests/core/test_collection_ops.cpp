// The operations every collection shares: paging, counting, reading all, searching, updating and deleting.

#include "support/db_fixture.h"
#include "utils/store.h"

#include <algorithm>

namespace kivora {
namespace {

// The tests count whole collections, so each must begin with none of its records stored: twelve
// seeded shares have to give a count of exactly 12.
class CollectionOps : public testing::DbTest
{
protected:
    // Twelve shares, one second apart: share 0 is the oldest.
    std::vector<Share> SeedShares(int n)
    {
        // The ID and stamp are set here, not left to AddShare, so the returned copies can be used
        // later to find the stored shares. Since i is also the seconds part of CreatedAt, n should
        // not go above 60.
        std::vector<Share> shares;
        for (int i = 0; i < n; ++i) {
            Share s{};
            s.ID = ObjectId::New();
            s.Member = "Member " + std::to_string(i);
            s.Amount = i;
            s.CreatedAt = DateTime::FromCivil(2024, 3, 5, 10, 0, i);
            // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile
            // in a function that returns a vector.
            EXPECT_TRUE(AddShare(s));
            shares.push_back(s);
        }
        return shares;
    }

    // The auto parameter makes this a template for any list of records with a Member text. Order
    // is kept, so comparing the names checks the sorting as well as the content.
    static std::vector<std::string> Names(const auto& records)
    {
        std::vector<std::string> names;
        for (const auto& r : records)
            names.push_back(r.Member);
        return names;
    }
};

TEST_F(CollectionOps, PagesAreNewestFirstWithSkipAndLimit)
{
    SeedShares(12);
    struct Case
    {
        std::int64_t page, limit;
        std::vector<std::string> expected;
    };
    // Pages count from 1 and skip (page - 1) * limit records. Page 3 of 5 skips ten and finds the
    // two oldest; page 4 skips fifteen and is empty; page 2 of 11 skips eleven and leaves only
    // share 0.
    const Case cases[] = {
        {1, 5, {"Member 11", "Member 10", "Member 9", "Member 8", "Member 7"}},
        {2, 5, {"Member 6", "Member 5", "Member 4", "Member 3", "Member 2"}},
        {3, 5, {"Member 1", "Member 0"}},
        {4, 5, {}},
        {2, 11, {"Member 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "page " << c.page << " limit " << c.limit);
        EXPECT_EQ(Names(GetSharesPaginated(c.page, c.limit, nullptr)), c.expected);
    }
    EXPECT_EQ(CountShares(nullptr), 12);
    EXPECT_EQ(GetAllShares(nullptr).size(), 12u);
    // The page past the end was among the reads above, so this also shows that running out of
    // records is not an error.
    EXPECT_TRUE(testing::TakeShown().errors.empty());
}

TEST_F(CollectionOps, EmptyCollectionCountsZeroWithoutAnyDialog)
{
    EXPECT_EQ(CountMembers(nullptr), 0);
    EXPECT_TRUE(GetMembersPaginated(1, 100, nullptr).empty());
    EXPECT_TRUE(GetAllLogs(nullptr).empty());
    EXPECT_TRUE(SearchUsers("x", nullptr).empty());
    const auto shown = testing::TakeShown();
    EXPECT_TRUE(shown.errors.empty());
    EXPECT_TRUE(shown.informations.empty());
}

TEST_F(CollectionOps, SearchIsLiteralCaseInsensitiveAndAnywhere)
{
    auto addMember = [](std::string name, std::string idNumber) {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = std::move(name);
        m.Personal.IdNumber = std::move(idNumber);
        EXPECT_TRUE(AddMember(m));
    };
    addMember("Joanne Wanjiru", "11111111");
    addMember("ANNA Otieno", "22222222");
    // The ID numbers of Peter and Mary are traps for "1.5": read as a pattern it would match "125"
    // and "1x5" too. Mary's also holds "ann", which her name does not, so finding her by it proves
    // that ID numbers are searched.
    addMember("Peter (Senior) Kamau", "125");
    addMember("Mary Achieng", "1x5annex");
    addMember("Grace Njeri", "1.5");

    struct Case
    {
        const char* text;
        std::vector<std::string> names;
    };
    // As patterns, ".*" and "[a-z]" would match every name, "^Peter" would match one, and "("
    // would not even be valid. As plain text, the first three occur nowhere and "(" occurs once.
    const Case cases[] = {
        {"ann", {"Joanne Wanjiru", "ANNA Otieno", "Mary Achieng"}}, // name or ID number, any case
        {"(", {"Peter (Senior) Kamau"}},
        {"1.5", {"Grace Njeri"}}, // a full stop is a full stop, not "any character"
        {".*", {}},
        {"^Peter", {}},
        {"[a-z]", {}},
        {"kamau", {"Peter (Senior) Kamau"}},
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> names;
        for (const Member& m : SearchMembers(c.text, nullptr))
            names.push_back(m.Personal.FullName);
        // The order of search results is not under test, so both sides are sorted. The expected
        // names are copied first because the case is const.
        std::sort(names.begin(), names.end());
        auto expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
    EXPECT_TRUE(testing::TakeShown().errors.empty());
}

TEST_F(CollectionOps, EachCollectionSearchesItsOwnFields)
{
    Business b{};
    b.ID = ObjectId::New();
    b.Member = "Wanjiku";
    b.BusinessName = "Mama Mboga Stores";
    b.AccountNumber = "000042";
    ASSERT_TRUE(AddBusiness(b));
    EXPECT_EQ(SearchBusiness("000042", nullptr).size(), 1u);
    EXPECT_EQ(SearchBusiness("mboga", nullptr).size(), 1u);

    LoanRepayment r{};
    r.ID = ObjectId::New();
    r.IdNumber = "3344";
    // This repayment has no LoanId, so it is inserted directly and not recorded against a loan.
    ASSERT_TRUE(store::Insert(r));
    EXPECT_EQ(SearchLoanRepayment("334", nullptr).size(), 1u);

    ASSERT_TRUE(AddLog("Jane Admin", "User Login", "Login Successfull", "SUCCESS", nullptr));
    // "success" also occurs in the action text, but the "login" search below finds nothing there,
    // so this hit comes from the status.
    EXPECT_EQ(SearchLogs("success", nullptr).size(), 1u);
    EXPECT_EQ(SearchLogs("jane", nullptr).size(), 1u);
    EXPECT_EQ(SearchLogs("login", nullptr).size(), 0u); // title and action are not searched
}

TEST_F(CollectionOps, UpdateAndDeleteOfAMissingRecordReportNotFound)
{
    auto shares = SeedShares(1);
    // The copy keeps the ID after the stored share is deleted, which gives the later calls a
    // well-formed ID that matches nothing.
    Share gone = shares[0];
    ASSERT_TRUE(DeleteShare(gone.ID, nullptr));
    EXPECT_TRUE(testing::TakeShown().errors.empty());

    gone.Amount = 99;
    const Status update = UpdateShare(gone);
    // error() may be read only when there is one, so the ASSERT must come first and stop the test
    // otherwise.
    ASSERT_FALSE(update);
    EXPECT_TRUE(update.error().IsNotFound());

    const Status again = DeleteShare(gone.ID, nullptr);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().IsNotFound());
    // The delete reports it; the look-up before it does not add a second dialog.
    EXPECT_TRUE(testing::TakeShown().errors.empty());
    // An update that inserted a record when none matched would make this 1.
    EXPECT_EQ(CountShares(nullptr), 0);

    const Status params = DeleteParameters(ObjectId::New());
    ASSERT_FALSE(params);
    EXPECT_TRUE(params.error().IsNotFound());
}

TEST_F(CollectionOps, ByIdReadsOfTheZeroIdShowNotFoundAndGiveEmptyRecords)
{
    // These reads return a plain record, not a status, so a miss shows only as an empty record and
    // a dialog. Two reads give two errors.
    EXPECT_EQ(GetMemberByID(ObjectId{}, nullptr), Member{});
    EXPECT_EQ(GetUserByID(ObjectId{}, nullptr), User{});
    const auto shown = testing::TakeShown();
    ASSERT_EQ(shown.errors.size(), 2u);
    EXPECT_EQ(shown.errors[0], Error::NotFound().message);
}

} // namespace
} // namespace kivora
