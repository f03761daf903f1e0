// A restore and the other desks. While it holds the books every other desk's writes and backups are
// refused; a second program started at any step of it changes nothing; a restorer killed at any step
// and never started again is taken over by another desk once its heartbeat has stood still, which
// finishes it (or clears it away when it never reached its swap), and the books come out exact; a
// desk held between its check and its write loses nothing: what the safety backup lacks is kept
// aside and reported. The other desks and the killed restorer are processes of their own: this test
// program started again, running one of the children below.

#include "helpers/commandLine.h"
#include "seed/demoData.h"
#include "support/db_fixture.h"
#include "support/snapshot.h"
#include "utils/backup.h"
#include "utils/restoreMarker.h"
#include "utils/store.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

extern char** environ;

namespace kivora::testing {
namespace {

namespace bk = kivora::backup;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildDatabase = "KIVORA_RESTORE_CHILD_DATABASE";
constexpr const char* kChildBackup = "KIVORA_RESTORE_CHILD_BACKUP";
constexpr const char* kChildStage = "KIVORA_RESTORE_CHILD_STAGE";
constexpr const char* kChildFolder = "KIVORA_RESTORE_CHILD_FOLDER";

// Short enough for tests, in the same proportions as the program's own.
restore::Timing Quick()
{
    return {100ms, 2000ms, 400ms};
}

Member NewMember(const std::string& name)
{
    Member m;
    m.ID = ObjectId::New();
    m.Personal.FullName = name;
    return m;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Not a test of its own: a second start of the program while a restore runs elsewhere. It connects
// as the program does at start, then tries what a desk and a scheduled backup would; all of it must
// be refused, and nothing of the restore touched.
TEST(RestoreChild, StartWhileARestoreRuns)
{
    if (Env(kChildDatabase).empty() || !Env(kChildBackup).empty())
        GTEST_SKIP() << "run by RestoreDesks in a process of its own";
    SetDatabaseNameForTesting(Env(kChildDatabase));
    RecordReports();
    ConnectDB(TestDatabaseUri(), nullptr);
    ASSERT_NE(Client(), nullptr);
    auto nothing = bk::FinishUnfinishedRestore(Env(kChildFolder));
    ASSERT_TRUE(nothing) << nothing.error().message;
    EXPECT_FALSE(*nothing);

    const Status added = AddMember(NewMember("Written by a second desk"));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().code, restore::kInProgress);
    EXPECT_TRUE(added.error().message.starts_with("A restore is in progress on ")) << added.error().message;

    bk::BackupOptions options;
    options.folder = (fs::path(Env(kChildFolder)) / "scheduled").string();
    auto backedUp = bk::Backup(options);
    ASSERT_FALSE(backedUp);
    EXPECT_EQ(backedUp.error().code, restore::kInProgress);

    // The scheduled run from the command line says why and fails.
    setenv("KIVORA_MONGODB_URI", TestDatabaseUri().c_str(), 1);
    std::string program = "kivora-finance", op = "--backup", folder = options.folder;
    char* argv[] = {program.data(), op.data(), folder.data(), nullptr};
    EXPECT_EQ(RunCommandLine(3, argv), 1);
    EXPECT_FALSE(fs::exists(folder) && !fs::is_empty(folder));
}

// Not a test of its own: a restorer that is killed (no clean-up of any kind) at one stage.
TEST(RestoreChild, RestoreKilledAtAStage)
{
    if (Env(kChildDatabase).empty() || Env(kChildBackup).empty())
        GTEST_SKIP() << "run by RestoreDesks in a process of its own";
    SetDatabaseNameForTesting(Env(kChildDatabase));
    RecordReports();
    ConnectDB(TestDatabaseUri(), nullptr);
    ASSERT_NE(Client(), nullptr);
    restore::SetTimingForTesting(Quick());
    bk::SetFaultForTesting([stage = Env(kChildStage)](const std::string& at) -> Status {
        if (at == stage)
            ::kill(::getpid(), SIGKILL);
        return Ok();
    });
    bk::RestoreOptions options;
    options.replaceExisting = true;
    options.workingFolder = Env(kChildFolder);
    options.safetyFolder = (fs::path(Env(kChildFolder)) / "safety").string();
    options.user = "Killed Restorer";
    auto result = bk::Restore(Env(kChildBackup), options);
    ADD_FAILURE() << "the restore went past " << Env(kChildStage) << ": "
                  << (result ? std::string("it succeeded") : result.error().message);
}

class RestoreDesks : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        ASSERT_TRUE(work.isValid() && folder.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(work.path());
        restore::SetTimingForTesting(Quick());
        bk::SetFaultForTesting({});
    }
    void TearDown() override
    {
        bk::SetFaultForTesting({});
        restore::SetAfterWriteCheckForTesting({});
        restore::SetTimingForTesting({});
        QDir::setCurrent(previous);
        DbTest::TearDown();
    }

    // The demo co-operative backed up, then changed: one member gone, two new ones.
    void Prepare()
    {
        EmptyTestDatabase();
        demo::Options options;
        options.members = 12;
        options.perMember = 1;
        options.adminPassword = "demo-password-1";
        ASSERT_TRUE(demo::Seed(options));
        atBackup = Take(DatabaseName());
        bk::BackupOptions backupOptions;
        backupOptions.folder = folder.path().toStdString();
        auto written = bk::Backup(backupOptions);
        ASSERT_TRUE(written) << written.error().message;
        backupPath = written->path;
        swapSteps = static_cast<int>(written->manifest.collections.size());
        ASSERT_TRUE(store::RemoveById<Member>(store::ReadAll<Member>(nullptr).front().ID));
        ASSERT_TRUE(AddMember(NewMember("Joined after the backup")));
        ASSERT_TRUE(AddMember(NewMember("Joined after the backup too")));
        before = Take(DatabaseName());
    }

    bk::RestoreOptions Replacing()
    {
        bk::RestoreOptions options;
        options.replaceExisting = true;
        options.workingFolder = work.path().toStdString();
        options.safetyFolder = folder.filePath("safety").toStdString();
        options.user = "Jane Admin";
        return options;
    }

    // This test program again, running one child with `env` added.
    pid_t Start(const char* child, std::vector<std::string> env)
    {
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back(std::string(kChildDatabase) + "=" + DatabaseName());
        env.push_back(std::string(kChildFolder) + "=" + work.path().toStdString());
        env.push_back("KIVORA_TEST_MONGODB_URI=" + TestDatabaseUri());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = std::string("--gtest_filter=RestoreChild.") + child;
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        return pid;
    }

    static int Wait(pid_t pid)
    {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return -1;
        return status;
    }

    static Snapshot WithoutLogs(Snapshot s)
    {
        s.documents.erase("logs");
        return s;
    }

    // The restore's own collections are all gone.
    void ExpectNothingOfTheRestoreLeft()
    {
        for (const auto& [name, documents] : Take(DatabaseName()).documents) {
            EXPECT_FALSE(name.starts_with(bk::kStagingPrefix) || name.starts_with(bk::kAsidePrefix) ||
                         name == bk::kJournalCollection || name == restore::kMarkerCollection)
                << name;
        }
        EXPECT_FALSE(QDir(work.filePath("restore-staging")).exists());
    }

    QTemporaryDir work, folder;
    QString previous;
    Snapshot atBackup, before;
    std::string backupPath;
    int swapSteps = 0;
};

TEST_F(RestoreDesks, WritesAndBackupsOfOtherDesksAreRefusedWhileARestoreHoldsTheBooks)
{
    Prepare();
    // Another desk's marker, written as that desk would.
    mongoc_client_t* client = mongoc_client_pool_pop(Client());
    mongoc_collection_t* markers =
        mongoc_client_get_collection(client, DatabaseName().c_str(), restore::kMarkerCollection);
    BsonPtr marker(BCON_NEW("_id", BCON_UTF8("restore"), "host", BCON_UTF8("front-desk"), "pid", BCON_INT64(4242),
                            "user", BCON_UTF8("Peter Otieno"), "epoch", BCON_UTF8("another"), "beat", BCON_INT64(0),
                            "started", BCON_DATE_TIME(1'797'000'000'000)));
    ASSERT_TRUE(mongoc_collection_insert_one(markers, marker.get(), nullptr, nullptr, nullptr));

    const Status added = AddMember(NewMember("Refused"));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().code, restore::kInProgress);
    EXPECT_TRUE(added.error().message.starts_with("A restore is in progress on front-desk (Peter Otieno) since "))
        << added.error().message;
    const Member someone = store::ReadAll<Member>(nullptr).front();
    EXPECT_FALSE(store::RemoveById<Member>(someone.ID));
    Member renamed = someone;
    renamed.Personal.FullName = "Renamed";
    EXPECT_FALSE(store::Replace(renamed));
    bk::BackupOptions options;
    options.folder = folder.filePath("refused").toStdString();
    EXPECT_FALSE(bk::Backup(options));
    auto restored = bk::Restore(backupPath, Replacing());
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().code, restore::kInProgress);
    EXPECT_EQ(WithoutLogs(Take(DatabaseName())).documents.at("members"), before.documents.at("members"));

    // The restore's end frees the desks again.
    BsonPtr all = NewBson();
    ASSERT_TRUE(mongoc_collection_delete_one(markers, all.get(), nullptr, nullptr, nullptr));
    mongoc_collection_destroy(markers);
    mongoc_client_pool_push(Client(), client);
    EXPECT_TRUE(AddMember(NewMember("Allowed again")));
}

TEST_F(RestoreDesks, ASecondStartAtAnyStepOfARestoreCannotSpoilIt)
{
    Prepare();
    std::vector<std::string> stages = {"marked", "stage:members", "staged"};
    for (int n = 0; n < swapSteps; ++n)
        stages.push_back("swap:" + std::to_string(n));

    for (const std::string& stage : stages) {
        SCOPED_TRACE(stage);
        Prepare();
        int started = 0;
        bk::SetFaultForTesting([&](const std::string& at) -> Status {
            if (at == stage) {
                ++started;
                const int status = Wait(Start("StartWhileARestoreRuns", {}));
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second start at " << stage;
            }
            return Ok();
        });
        auto result = bk::Restore(backupPath, Replacing());
        bk::SetFaultForTesting({});
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(started, 1);
        EXPECT_EQ(WithoutLogs(Take(DatabaseName())), WithoutLogs(atBackup));
        EXPECT_TRUE(result->keptAside.empty()) << result->keptAside.front();
        ExpectNothingOfTheRestoreLeft();
    }
}

TEST_F(RestoreDesks, ARestorerKilledAtAnyStepIsTakenOverByAnotherDeskAndTheBooksComeOutExact)
{
    Prepare();
    std::vector<std::string> stages = {"marked", "stage:members", "staged"};
    for (int n = 0; n < swapSteps; ++n)
        stages.push_back("swap:" + std::to_string(n));

    for (const std::string& stage : stages) {
        SCOPED_TRACE(stage);
        Prepare();
        const int status = Wait(Start("RestoreKilledAtAStage", {std::string(kChildBackup) + "=" + backupPath,
                                                                std::string(kChildStage) + "=" + stage}));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the restorer was not killed at " << stage;

        // Every desk is refused, and a start changes nothing, until the restore is finished.
        const Status added = AddMember(NewMember("Refused"));
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().code, restore::kInProgress);
        auto started = bk::FinishUnfinishedRestore(work.path().toStdString());
        ASSERT_TRUE(started);
        EXPECT_FALSE(*started);

        // Another desk watches the heartbeat stand still, then an administrator there finishes it.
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
        EXPECT_GE(std::chrono::steady_clock::now() - since, Quick().stale) << "not before the heartbeat stood still";
        EXPECT_EQ(stale->user, "Killed Restorer");
        auto finished = bk::FinishInterruptedRestore(*stale, "Mary Admin", work.path().toStdString());
        ASSERT_TRUE(finished) << finished.error().message;
        const bool swapped = stage.starts_with("swap:");
        EXPECT_EQ(finished->swapped, swapped);
        EXPECT_TRUE(finished->keptAside.empty());
        EXPECT_TRUE(finished->Text().starts_with("The interrupted restore from ")) << finished->Text();
        EXPECT_EQ(WithoutLogs(Take(DatabaseName())), WithoutLogs(swapped ? atBackup : before));
        ExpectNothingOfTheRestoreLeft();
        bool logged = false;
        for (const Log& l : store::ReadAll<Log>(nullptr))
            logged |= l.Title == "Backup Restore" && l.User == "Mary Admin" &&
                      l.Action.starts_with("The interrupted restore from ");
        EXPECT_TRUE(logged);
        EXPECT_TRUE(AddMember(NewMember("Allowed again")));
        // A second finisher finds nothing to take over.
        EXPECT_FALSE(bk::FinishInterruptedRestore(*stale, "Mary Admin", work.path().toStdString()));
    }
}

TEST_F(RestoreDesks, ARestoreWhoseStagingVanishedFailsLoudlyAndChangesNothing)
{
    Prepare();
    bk::SetFaultForTesting([&](const std::string& at) -> Status {
        if (at == "staged") {
            mongoc_client_t* client = mongoc_client_pool_pop(Client());
            mongoc_collection_t* staged = mongoc_client_get_collection(
                client, DatabaseName().c_str(), (std::string(bk::kStagingPrefix) + "members").c_str());
            EXPECT_TRUE(mongoc_collection_drop(staged, nullptr));
            mongoc_collection_destroy(staged);
            mongoc_client_pool_push(Client(), client);
        }
        return Ok();
    });
    auto result = bk::Restore(backupPath, Replacing());
    bk::SetFaultForTesting({});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "The restore stopped before it changed the books: the restored copy of "
                                      "collection \"members\" is gone from the database.");
    EXPECT_EQ(WithoutLogs(Take(DatabaseName())), WithoutLogs(before));
    ExpectNothingOfTheRestoreLeft();
    EXPECT_TRUE(AddMember(NewMember("Allowed again")));
}

TEST_F(RestoreDesks, AWriteHeldBetweenItsCheckAndItselfIsKeptAsideAndReported)
{
    Prepare();
    // A desk passes its check before the restore begins and is held there until the restore has backed
    // up the books and staged the backup; then its write lands in the books about to be replaced.
    std::promise<void> checked, go;
    std::future<void> hasChecked = checked.get_future();
    std::shared_future<void> released = go.get_future().share();
    std::atomic<std::thread::id> deskThread{};
    restore::SetAfterWriteCheckForTesting([&] {
        if (std::this_thread::get_id() != deskThread.load())
            return;
        checked.set_value();
        released.wait();
    });
    const Member late = NewMember("Written while the restore ran");
    std::future<Status> desk = std::async(std::launch::async, [&] {
        deskThread = std::this_thread::get_id();
        return AddMember(late);
    });
    hasChecked.wait();
    bk::SetFaultForTesting([&](const std::string& at) -> Status {
        if (at == "staged") {
            go.set_value();
            desk.wait();
        }
        return Ok();
    });
    auto result = bk::Restore(backupPath, Replacing());
    bk::SetFaultForTesting({});
    restore::SetAfterWriteCheckForTesting({});
    ASSERT_TRUE(desk.get()) << "the held write went through";
    ASSERT_TRUE(result) << result.error().message;

    // The books are the backup's; the late member is kept aside, named for the restore, and reported.
    Snapshot after = WithoutLogs(Take(DatabaseName()));
    std::vector<std::string> kept;
    for (const auto& [name, documents] : after.documents) {
        if (name.starts_with(bk::kKeptPrefix))
            kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].ends_with("_members")) << kept[0];
    const auto keptDocuments = after.documents.at(kept[0]);
    after.documents.erase(kept[0]);
    after.indexes.erase(kept[0]);
    EXPECT_EQ(after, WithoutLogs(atBackup));
    ASSERT_EQ(keptDocuments.size(), 1u);
    bson_t stored;
    ASSERT_TRUE(bson_init_static(&stored, reinterpret_cast<const std::uint8_t*>(keptDocuments[0].data()),
                                 keptDocuments[0].size()));
    auto decoded = FromBson<Member>(&stored);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->ID, late.ID);
    ASSERT_EQ(result->keptAside.size(), 1u);
    EXPECT_EQ(result->keptAside[0], "1 document of \"members\" that the safety backup lacks (written while the "
                                    "restore ran) is kept in the collection \"" +
                                        kept[0] + "\".");
    bool logged = false;
    for (const Log& l : store::ReadAll<Log>(nullptr))
        logged |= l.Title == "Backup Restore" && l.Action.find(kept[0]) != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace
} // namespace kivora::testing
