// Without a database every operation fails in an orderly way: an error, or an empty result and a dialog.

#include "auth/auth.h"
#include "support/db_fixture.h"
#include "utils/db.h"
#include "utils/store.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace kivora {
namespace {

// The calls below must give this text unchanged, in a returned error as well as in a dialog, so a
// new wording in the database code has to be made here too.
const std::string kNotConnected = "not connected to the database";

class NoConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test here needs a process without a client, whatever an earlier test connected to.
        ResetClientForTesting();
        testing::RecordReports();
        // The result is dropped on purpose: taking the dialogs recorded so far empties the list,
        // so the exact counts in the tests start from zero.
        testing::TakeShown();
    }
};

TEST_F(NoConnection, WritesReturnTheError)
{
    // All seven calls run, in this order, while the array is built; the checks come afterwards.
    const Status results[] = {
        AddMember(Member{}),
        UpdateShare(Share{}),
        DeleteSaving(ObjectId::New(), nullptr),
        DeleteParameters(ObjectId::New()),
        AddLog("", "User Login", "x", "ERROR", nullptr),
        Register("a", "b", "User", "c", "d"),
        UpdateLoanRepayment(LoanRepayment{}),
    };
    for (const Status& s : results) {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, kNotConnected);
    }
    const auto login = Login("a", "b");
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, kNotConnected);
    // A lost connection must stay distinct from an unknown user, which a caller would tell by
    // IsNotFound.
    EXPECT_FALSE(login.error().IsNotFound());
}

TEST_F(NoConnection, ReadsShowTheErrorAndGiveEmptyResults)
{
    EXPECT_TRUE(GetAllMembers(nullptr).empty());
    EXPECT_TRUE(GetSharesPaginated(1, 100, nullptr).empty());
    EXPECT_EQ(CountLogs(nullptr), 0);
    EXPECT_TRUE(SearchUsers("a", nullptr).empty());
    EXPECT_EQ(GetMemberByID(ObjectId::New(), nullptr), Member{});
    EXPECT_FALSE(TotalSharesByMemberId(ObjectId::New(), nullptr));
    EXPECT_TRUE(GetActiveLoanApplications(nullptr).empty());
    EXPECT_TRUE(GetParameters(nullptr).empty());
    // When the role cannot be read the answer is no, so a failed lookup gives nobody admin rights.
    EXPECT_FALSE(IsAdmin(ObjectId::New(), nullptr));
    const auto shown = testing::TakeShown();
    // Nine reads since SetUp, from GetAllMembers to IsAdmin, and exactly one error for each: none
    // is silent and none reports twice.
    EXPECT_EQ(shown.errors, std::vector<std::string>(9, kNotConnected));

    // The recorder was emptied just above. These three calls together leave one information dialog
    // and one error, so one of them fails without showing anything.
    EXPECT_FALSE(GetLoanApplicationsStats(std::chrono::seconds(5)));
    EXPECT_FALSE(AddLoanRepayment(LoanRepayment{}, nullptr));
    EXPECT_FALSE(DeleteLoanRepayments(LoanRepayment{}, nullptr));
    const auto repayments = testing::TakeShown();
    ASSERT_EQ(repayments.informations.size(), 1u);
    EXPECT_EQ(repayments.informations[0].second, "Error Adding payment: " + kNotConnected);
    EXPECT_EQ(repayments.errors, std::vector<std::string>{kNotConnected});
}

TEST_F(NoConnection, MalformedConnectionStringFailsAtOnce)
{
    // The string cannot be parsed as a connection string, so this case needs no server.
    ConnectDB("mongodb://:not-a-uri", nullptr);
    EXPECT_EQ(Client(), nullptr);
    const auto shown = testing::TakeShown();
    ASSERT_EQ(shown.informations.size(), 1u);
    EXPECT_EQ(shown.informations[0].first, "MongoDB Connect");
    // Only the fixed beginning is compared, because the rest is the reason for the failure.
    EXPECT_TRUE(shown.informations[0].second.starts_with("Failed to connect to MongoDB: "));
}

// The local server refused to start on a damaged data folder and said why there: the clerk is shown
// that report and how to recover, not only that the connection failed.
TEST_F(NoConnection, ADamagedLocalDatabaseIsReportedWithHowToRecover)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString previous = QDir::currentPath();
    // The report is looked up under the relative path data/DAMAGED.txt, so the working folder
    // decides which file is found.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    // The guard also runs when an ASSERT leaves the test early. It is declared after the temporary
    // folder and so runs first, moving the process out before the folder is deleted.
    const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("data")));
    const std::string report = "journal-0.log is damaged at byte 700: 2,992 intact records follow.\n\nTo recover: "
                               "stop every program using the folder, keep a copy of it, then run\n\n"
                               "    kivora-dbserver -data \"data\" -recover\n";
    QFile file(QStringLiteral("data/DAMAGED.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString("2026-12-17T03:00:00Z\n" + report));
    // QFile buffers its writes; without closing, the reader below could find the file still empty.
    file.close();
    // The first line, a time stamp, is cut off and the rest is returned unchanged, line breaks
    // included.
    EXPECT_EQ(DatabaseDamageReport(), report);

    ConnectDB("mongodb://127.0.0.1:1/", nullptr); // nothing listens there
    EXPECT_EQ(Client(), nullptr);
    auto shown = testing::TakeShown();
    ASSERT_EQ(shown.informations.size(), 1u);
    EXPECT_EQ(shown.informations[0].first, "Database Damaged");
    EXPECT_EQ(shown.informations[0].second,
              "The local database server did not start: its data folder is damaged.\n\n" + report);

    // Without the report a failed connection says only that.
    ASSERT_TRUE(QFile::remove(QStringLiteral("data/DAMAGED.txt")));
    // A missing file gives an empty report, and that makes ConnectDB fall back to its ordinary
    // message.
    EXPECT_EQ(DatabaseDamageReport(), "");
    ConnectDB("mongodb://127.0.0.1:1/", nullptr);
    shown = testing::TakeShown();
    ASSERT_EQ(shown.informations.size(), 1u);
    EXPECT_EQ(shown.informations[0].first, "MongoDB Connect");
}

} // namespace
} // namespace kivora
