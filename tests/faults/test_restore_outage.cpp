// The database server is killed in the middle of a restore, at every step of it. Whatever the step,
// once the server is back every desk is refused and a start leaves the restore alone, until an
// administrator at another desk, having seen its heartbeat stand still, finishes it: killed while the
// backup was being loaded into the staging collections, the books come out as they were; killed
// during the swap, exactly as backed up.

#include "faults/server_process.h"
#include "support/db_fixture.h"
#include "support/snapshot.h"

#include "utils/backup.h"
#include "utils/restoreMarker.h"
#include "utils/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <thread>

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

TEST_F(RestoreOutageTest, AServerKilledAtAnyStepLeavesEveryDeskRefusedUntilTheRestoreIsFinishedThenExact)
{
    using namespace std::chrono_literals;
    restore::SetTimingForTesting({100ms, 2000ms, 400ms});
    std::vector<std::string> stages = {"stage:members", "staged"};
    int steps = 0;

    for (std::size_t i = 0; i < stages.size(); ++i) {
        const std::string stage = stages[i];
        SCOPED_TRACE(stage);
        EmptyTestDatabase();
        AddMembers(30);
        backup::BackupOptions options;
        options.folder = backups.path().toStdString();
        auto written = backup::Backup(options);
        ASSERT_TRUE(written) << written.error().message;
        const Snapshot atBackup = Take(DatabaseName());
        if (steps == 0) {
            // Every collection of the swap is a step of its own.
            steps = static_cast<int>(written->manifest.collections.size());
            for (int n = 0; n < steps; ++n)
                stages.push_back("swap:" + std::to_string(n));
        }

        // Work goes on; then the restore starts and the server dies under it.
        ASSERT_TRUE(store::RemoveById<Member>(store::ReadAll<Member>(nullptr).front().ID));
        AddMembers(2);
        const Snapshot before = Take(DatabaseName());
        backup::SetFaultForTesting([&](const std::string& at) -> Status {
            if (at == stage)
                server->Stop(SIGKILL);
            return Ok();
        });
        backup::RestoreOptions restoreOptions;
        restoreOptions.replaceExisting = true;
        restoreOptions.safetyFolder = backups.filePath("safety").toStdString();
        auto result = backup::Restore(written->path, restoreOptions);
        EXPECT_FALSE(result) << "the server was gone";
        backup::SetFaultForTesting({});

        std::string why;
        ASSERT_TRUE(server->Restart(why)) << why;
        Connect();
        ASSERT_NE(Client(), nullptr);
        Member refused;
        refused.ID = ObjectId::New();
        refused.Personal.FullName = "Refused";
        const Status added = AddMember(refused);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().code, restore::kInProgress);

        restore::Watch watch;
        std::optional<restore::Marker> stale;
        const auto since = std::chrono::steady_clock::now();
        while (!stale && std::chrono::steady_clock::now() - since < 20s) {
            auto marker = restore::Read();
            ASSERT_TRUE(marker && *marker);
            if (watch.Stale(**marker))
                stale = **marker;
            else
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(stale.has_value());
        auto finished = backup::FinishInterruptedRestore(*stale, "Mary Admin");
        ASSERT_TRUE(finished) << finished.error().message;
        const bool swapped = stage.starts_with("swap:");
        EXPECT_EQ(finished->swapped, swapped);
        const Snapshot after = Take(DatabaseName());
        EXPECT_EQ(WithoutLogs(after), WithoutLogs(swapped ? atBackup : before));
        for (const auto& [name, documents] : after.documents)
            EXPECT_FALSE(name.starts_with(backup::kStagingPrefix) || name.starts_with(backup::kAsidePrefix) ||
                         name == backup::kJournalCollection || name == restore::kMarkerCollection)
                << name;
        EXPECT_FALSE(QDir("restore-staging").exists());
        EXPECT_TRUE(AddMember(refused));
    }
    restore::SetTimingForTesting({});
}

} // namespace
} // namespace kivora::testing
