// Reads tied to a member, totals, statistics and the activity log.

#include "support/db_fixture.h"
#include "utils/store.h"

#include <chrono>

namespace kivora {
namespace {

// Checks reads that depend on a member or a group value, plus the activity log, against records
// written through the ordinary add functions. The two helpers store a member, then shares that
// point to it by id, and the tests read them back as totals, ordered lists and counts. Whole maps
// and exact sizes are compared, so a test holds only if the database starts without records left
// by another.
class MemberQueries : public testing::DbTest
{
protected:
    static Member AddMemberOfType(std::string name, std::string type)
    {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = std::move(name);
        m.Account.AccountType = std::move(type);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns the member.
        EXPECT_TRUE(AddMember(m));
        return m;
    }
    static void AddShareOf(const Member& m, double amount, int second = 0)
    {
        Share s{};
        s.ID = ObjectId::New();
        s.MemberId = m.ID;
        s.Amount = amount;
        // Only the second varies, so a caller sets the order of shares by that number alone;
        // shares left at 0 tie, which does not matter to a sum.
        s.CreatedAt = DateTime::FromCivil(2024, 1, 1, 0, 0, second);
        EXPECT_TRUE(AddShare(s));
    }
};

TEST_F(MemberQueries, TotalsSumAmountsAndGiveZeroForNone)
{
    const Member none = AddMemberOfType("No Shares", "Shares");
    const Member some = AddMemberOfType("Some Shares", "Shares");
    AddShareOf(some, 1000);
    AddShareOf(some, 2500);
    AddShareOf(some, 0);

    const auto zero = TotalSharesByMemberId(none.ID, nullptr);
    ASSERT_TRUE(zero);
    // A member without shares is a successful result with a zero id, not an error; only the id
    // tells it from a member whose shares add up to 0.
    EXPECT_TRUE(zero->ID.IsZero());
    EXPECT_EQ(zero->Total, 0);
    const auto total = TotalSharesByMemberId(some.ID, nullptr);
    ASSERT_TRUE(total);
    EXPECT_EQ(total->ID, some.ID);
    EXPECT_EQ(total->Total, 3500);
    EXPECT_EQ(TotalSavingsByMemberId(some.ID, nullptr)->Total, 0);

    // A whole page of members in one aggregation: members without shares are absent.
    const ObjectId ids[] = {none.ID, some.ID};
    const auto totals = TotalsByMembers("shares", ids);
    ASSERT_TRUE(totals);
    EXPECT_EQ(*totals, (std::map<ObjectId, double>{{some.ID, 3500}}));
    EXPECT_TRUE(testing::TakeShown().errors.empty());
}

TEST_F(MemberQueries, MemberRecordsAreNewestFirstAndOnlyTheirs)
{
    const Member a = AddMemberOfType("A", "Shares");
    const Member b = AddMemberOfType("B", "Shares");
    AddShareOf(a, 1, 1);
    AddShareOf(a, 3, 3);
    // B's share falls between A's in time, so a missing member filter would give 3, 9, 2, 1.
    AddShareOf(b, 9, 2);
    AddShareOf(a, 2, 2);
    std::vector<double> amounts;
    for (const Share& s : GetSharesByMember(nullptr, a.ID))
        amounts.push_back(s.Amount);
    EXPECT_EQ(amounts, (std::vector<double>{3, 2, 1}));
    EXPECT_TRUE(GetSavingsByMember(nullptr, a.ID).empty());
}

TEST_F(MemberQueries, MembersByAccountTypeMatchExactly)
{
    AddMemberOfType("One", "Shares");
    AddMemberOfType("Two", "Savings");
    AddMemberOfType("Three", "Shares");
    // Differs only in case and must stay out of the result.
    AddMemberOfType("Four", "shares");
    const auto members = GetMembersByAccountType(nullptr, "Shares");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].Personal.FullName, "One");
    EXPECT_EQ(members[1].Personal.FullName, "Three");
}

TEST_F(MemberQueries, StatisticsCountPerGroupValue)
{
    // The empty status forms a group of its own under the key "", so the counts 3, 1 and 1 cover
    // all five loans.
    for (const char* status : {"Active", "Active", "Pending", "Active", ""}) {
        LoanApplication loan{};
        loan.ID = ObjectId::New();
        loan.Status = status;
        ASSERT_TRUE(AddLoanApplication(loan));
    }
    AddMemberOfType("x", "Shares");
    AddMemberOfType("y", "Gold");
    const auto loans = GetLoanApplicationsStats(std::chrono::seconds(5));
    ASSERT_TRUE(loans);
    EXPECT_EQ(*loans, (std::map<std::string, std::int64_t>{{"Active", 3}, {"Pending", 1}, {"", 1}}));
    const auto accounts = GetMembersAccountsStats(std::chrono::seconds(5));
    ASSERT_TRUE(accounts);
    EXPECT_EQ(*accounts, (std::map<std::string, std::int64_t>{{"Shares", 1}, {"Gold", 1}}));

    const auto active = GetActiveLoanApplications(nullptr);
    EXPECT_EQ(active.size(), 3u);
}

TEST_F(MemberQueries, LogEntriesCarryTheLocalClockReadingLabelledUtc)
{
    // 14:22:33 local time on 5 March 2024, whatever the zone: stored with those digits.
    setenv("TZ", "EAT-3", 1);
    // The C library is told to read TZ again before the log entry is made.
    tzset();
    SetClockForTesting([] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1709637753)) + std::chrono::milliseconds(750);
    }); // 2024-03-05 11:22:33.750 UTC
    ASSERT_TRUE(AddLog("Jane Admin", "User Login", "Login Successfull", "SUCCESS", nullptr));
    const auto logs = GetAllLogs(nullptr);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].User, "Jane Admin");
    EXPECT_EQ(logs[0].Title, "User Login");
    EXPECT_EQ(logs[0].Action, "Login Successfull");
    EXPECT_EQ(logs[0].Status, "SUCCESS");
    EXPECT_FALSE(logs[0].ID.IsZero());
    EXPECT_EQ(FormatTimestamp(logs[0].CreatedAt), "05-03-2024 14:22:33");
    unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace kivora
