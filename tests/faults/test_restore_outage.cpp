// The database server is killed in the middle of a restore. Killed while the backup is being
// loaded into the staging collections, the books stay as they were and the next start clears the
// staging away; killed during the swap, the next start finishes the restore. "The next start" is
// what the program does at start: connect, which finishes or undoes an unfinished restore.

#include "faults/server_process.h"
#include "support/db_fixture.h"
#include "support/snapshot.h"

#include "utils/backup.h"
#include "utils/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace kivora::testing {
namespace {

constexpr int kFirstPort = 23650; // below the ephemeral ports: see server_process.h
constexpr int kPortCount = 40;

class RestoreOutageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString program = QStringLiteral(KIVORA_DBSERVER);
        if (program.isEmpty() || !QFileInfo(program).isExecutable())
            GTEST_SKIP() << "no database server binary at '" << program.toStdString() << "'";
        ASSERT_TRUE(workDir.isValid());
        previousDir = QDir::currentPath();
        QDir::setCurrent(workDir.path());
        server = std::make_unique<ServerProcess>(program, workDir.filePath("db"), workDir.filePath("dbserver.log"));
        std::string why;
        ASSERT_TRUE(server->StartOnFreePort(kFirstPort, kPortCount, why)) << why;
        previousDatabase = DatabaseName();
        SetDatabaseNameForTesting("kivora-restore-outage");
        Connect();
        ASSERT_NE(Client(), nullptr);
    }

    void TearDown() override
    {
        backup::SetFaultForTesting({});
        ResetClientForTesting();
        server.reset();
        SetDatabaseNameForTesting(previousDatabase);
        if (!previousDir.isEmpty())
            QDir::setCurrent(previousDir);
    }

    // What the program does at start: a new client, connected with the start-up's steps.
    void Connect()
    {
        ResetClientForTesting();
        RecordReports();
        ConnectDB("mongodb://127.0.0.1:" + std::to_string(server->Port()) + "/?serverSelectionTimeoutMS=2000",
                  nullptr);
        TakeShown();
    }

    void AddMembers(int n)
    {
        for (int i = 0; i < n; ++i) {
            Member m;
            m.ID = ObjectId::New();
            m.Personal.FullName = "Member " + std::to_string(i);
            m.Personal.Passport = "uploads/member_" + std::to_string(i) + ".jpg";
            QDir().mkpath("uploads");
            QFile picture(QString::fromStdString(m.Personal.Passport));
            ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
            picture.write(QByteArray("picture ") + QByteArray::number(i));
            picture.close();
            ASSERT_TRUE(AddMember(m));
        }
    }

    static Snapshot WithoutLogs(Snapshot s)
    {
        s.documents.erase("logs");
        return s;
    }

    QTemporaryDir workDir, backups;
    QString previousDir;
    std::string previousDatabase;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(RestoreOutageTest, AKilledServerLeavesTheBooksWholeAndTheNextStartFinishesOrUndoes)
{
    struct Case
    {
        const char* stage; // where the server is killed
        bool finished;     // whether the next start finishes the restore (or clears it away)
    };
    const Case cases[] = {{"stage:members", false}, {"staged", false}, {"swap:1", true}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        EmptyTestDatabase();
        AddMembers(30);
        backup::BackupOptions options;
        options.folder = backups.path().toStdString();
        auto written = backup::Backup(options);
        ASSERT_TRUE(written) << written.error().message;
        const Snapshot atBackup = Take(DatabaseName());

        // Work goes on; then the restore starts and the server dies under it.
        ASSERT_TRUE(store::RemoveById<Member>(store::ReadAll<Member>(nullptr).front().ID));
        AddMembers(2);
        const Snapshot before = Take(DatabaseName());
        backup::SetFaultForTesting([&, stage = std::string(c.stage)](const std::string& at) -> Status {
            if (at == stage)
                server->Stop(SIGKILL);
            return Ok();
        });
        backup::RestoreOptions restore;
        restore.replaceExisting = true;
        restore.safetyFolder = backups.filePath("safety").toStdString();
        auto result = backup::Restore(written->path, restore);
        EXPECT_FALSE(result) << "the server was gone";
        backup::SetFaultForTesting({});

        std::string why;
        ASSERT_TRUE(server->Restart(why)) << why;
        Connect();
        ASSERT_NE(Client(), nullptr);
        const Snapshot after = Take(DatabaseName());
        EXPECT_EQ(WithoutLogs(after), WithoutLogs(c.finished ? atBackup : before));
        for (const auto& [name, documents] : after.documents)
            EXPECT_FALSE(name.starts_with(backup::kStagingPrefix) || name == backup::kJournalCollection) << name;
        EXPECT_FALSE(QDir("restore-staging").exists());
    }
}

} // namespace
} // namespace kivora::testing
