// Backups: a round trip restores every document, index, picture and the sequence file exactly
// (checked here against the server's raw documents and, when Python's bson is there, by a reader
// of its own); damaged files are refused, each with its own message, and change nothing (the gzip
// checksum and length, every entry's hash, the manifest's own checksum, entries the manifest does
// not list, a newer format, a damaged or greedy encryption header); older backups still read; a
// restore stopped before its swap leaves the books as they were, one stopped during it keeps them
// locked until an administrator finishes it; the same code copies the books to another database
// and checks them there.

#include "seed/demoData.h"
#include "support/db_fixture.h"
#include "support/snapshot.h"
#include "utils/archive.h"
#include "utils/backup.h"
#include "utils/logs.h"
#include "utils/member.h"
#include "utils/restoreMarker.h"
#include "utils/store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

namespace kivora::testing {
namespace {

namespace bk = kivora::backup;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A file that cannot be opened reads as empty, so comparing two files that are both absent
// succeeds. Where presence matters, a test has to check it apart.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed assertion here returns from this helper only; the calling test carries on and is marked
// as failed. Missing parent folders are made first, so tests can name paths such as uploads/x
// directly.
void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

std::string Sha256Hex(std::string_view bytes)
{
    archive::Sha256 sha;
    sha.Add(bytes);
    return sha.HexDigest();
}

// Rewrites a backup entry by entry through `change` (return false to leave an entry out), then adds
// the `extra` entries.
void Rewrite(const std::string& from, const std::string& to,
             const std::function<bool(const std::string& path, std::string& content)>& change,
             const std::vector<std::pair<std::string, std::string>>& extra = {})
{
    // The archive is streamed: gzip is unpacked into the tar reader, and the tar writer feeds a
    // new gzip stream. The result has a valid gzip checksum and length of its own, so an altered
    // entry gets past those checks and has to be caught by the hashes further in.
    QFile in(QString::fromStdString(from));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    archive::TarReader reader(archive::Gunzip([&](char* b, std::size_t n) -> Result<std::size_t> {
        return static_cast<std::size_t>(in.read(b, static_cast<qint64>(n)));
    }));
    QFile out(QString::fromStdString(to));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    archive::GzipWriter gzip([&](std::string_view b) -> Status {
        out.write(b.data(), static_cast<qint64>(b.size()));
        return Ok();
    });
    archive::TarWriter tar([&](std::string_view b) { return gzip.Write(b); }, 0);
    for (;;) {
        auto more = reader.Next();
        ASSERT_TRUE(more.has_value());
        if (!*more)
            break;
        // The entry is held in memory as a whole, so `change` may make it longer or shorter; the
        // new tar entry is added from the edited content.
        std::string content(reader.Size(), '\0');
        ASSERT_TRUE(archive::ReadFull([&](char* b, std::size_t n) { return reader.Read(b, n); }, content.data(),
                                      content.size()));
        const std::string path = reader.Path();
        if (change(path, content))
            ASSERT_TRUE(tar.Add(path, content));
    }
    for (const auto& [path, content] : extra)
        ASSERT_TRUE(tar.Add(path, content));
    // The order matters: what the tar writer still has to write at its end passes through the gzip
    // writer, which must not have closed its stream yet.
    ASSERT_TRUE(tar.Finish());
    ASSERT_TRUE(gzip.Finish());
}

// Rewrites a backup with its manifest changed by `change`, its checksum made to fit the change.
void RewriteManifest(const std::string& from, const std::string& to, const std::function<void(nlohmann::json&)>& change)
{
    // Filled when manifest.json passes and used when manifest.sha256 does, so this relies on the
    // manifest coming first in the archive. In the other order the checksum would be taken of an
    // empty string.
    std::string manifest;
    Rewrite(from, to, [&](const std::string& path, std::string& content) {
        if (path == "manifest.json") {
            nlohmann::json j = nlohmann::json::parse(content);
            change(j);
            content = manifest = j.dump(2) + "\n";
        } else if (path == "manifest.sha256") {
            content = Sha256Hex(manifest) + "\n";
        }
        return true;
    });
}

// A sealed file's header with Argon2id parameters of our choosing and a checksum that fits them.
QByteArray SealedHeaderAsking(QByteArray sealed, std::uint32_t memoryKiB, std::uint32_t passes)
{
    // Both numbers are stored with the highest byte first, memory in bytes 8 to 11 and passes in
    // bytes 12 to 15. The shifts run 24, 16, 8, 0, so 1 << 21 becomes the bytes 00 20 00 00.
    for (int i = 0; i < 4; ++i) {
        sealed[8 + i] = static_cast<char>(memoryKiB >> (24 - 8 * i));
        sealed[12 + i] = static_cast<char>(passes >> (24 - 8 * i));
    }
    // The checksum covers the first 75 bytes and is stored raw, not as hex, in the 32 bytes after
    // them. The parameters must therefore be set before it is computed, and the encrypted data
    // begins at byte 107.
    const QByteArray sum = QByteArray::fromHex(QByteArray::fromStdString(Sha256Hex({sealed.constData(), 75})));
    sealed.replace(75, 32, sum);
    return sealed;
}

// Runs each test in a working folder of its own, with the program's database name, fault hook,
// restore hook and restore timings under its control. All of those are global to the process, so
// whatever a test changes has to be undone in TearDown or it would leak into the next one.
class BackupTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        ASSERT_TRUE(work.isValid() && elsewhere.isValid() && folder.isValid());
        previous = QDir::currentPath();
        // The backup helpers name no working folder, so the pictures and the sequence file are
        // taken from the current directory. The old directory is remembered first, to be put back
        // at the end.
        QDir::setCurrent(work.path());
        database = DatabaseName();
        bk::SetFaultForTesting({});
        using namespace std::chrono_literals;
        // Short timings keep the wait for a stale heartbeat brief in the test of an interrupted
        // swap.
        restore::SetTimingForTesting({100ms, 2000ms, 400ms});
    }
    void TearDown() override
    {
        restore::SetTimingForTesting({});
        bk::SetFaultForTesting({});
        bk::SetAfterRestoreHook({});
        // The name is put back before the base class cleans up, so that it sees the same database
        // as after its own SetUp. The databases made by the test are dropped by name and need no
        // switch.
        SetDatabaseNameForTesting(database);
        for (const std::string& other : others)
            DropDatabase(other);
        QDir::setCurrent(previous);
        DbTest::TearDown();
    }

    // Switches the program to a database of its own for this test.
    std::string UseNewDatabase(const std::string& suffix)
    {
        // The drop clears what an aborted run may have left under the same name. The name is noted
        // for TearDown before the switch, so the database goes away even if the test fails later.
        const std::string name = database + "-" + suffix;
        DropDatabase(name);
        others.push_back(name);
        SetDatabaseNameForTesting(name);
        return name;
    }

    // The demo co-operative, with passport photographs for some members, the logo and the sequence file.
    void FillWithDemoData(int members)
    {
        WriteFile(work.filePath("logo-source.png"), QByteArray("\x89PNG logo bytes", 15));
        demo::Options options;
        options.members = members;
        options.perMember = 2;
        options.adminPassword = "demo-password-1";
        options.logoPath = work.filePath("logo-source.png").toStdString();
        ASSERT_TRUE(demo::Seed(options));
        int n = 0;
        for (const Member& m : store::ReadAll<Member>(nullptr)) {
            // Members 0, 10, 20 and so on get a photograph. The counter has already moved on when
            // the name is built, so the files are passport_1, passport_11, passport_21: twenty of
            // them for 200 members, two for 20, and one for 3.
            if (n++ % 10 != 0)
                continue;
            Member changed = m;
            changed.Personal.Passport = "uploads/passport_" + std::to_string(n) + ".jpg";
            WriteFile(work.filePath(QString::fromStdString(changed.Personal.Passport)),
                      QByteArray("JPEG of member ") + QByteArray::number(n));
            ASSERT_TRUE(store::Replace(changed));
        }
        WriteFile(work.filePath("account_seq.json"), "{\n  \"last_account_number\": \"000200\"\n}");
    }

    // A function that returns a value cannot use ASSERT, so a failure is recorded and an empty
    // result comes back. Callers that need the file can test for an empty path.
    bk::BackupResult BackUp(const std::string& passphrase = {})
    {
        bk::BackupOptions options;
        options.folder = folder.path().toStdString();
        options.passphrase = passphrase;
        auto result = bk::Backup(options);
        EXPECT_TRUE(result) << result.error().message;
        return result ? *result : bk::BackupResult{};
    }

    // The options for a restore that may not replace anything: replaceExisting is left at its
    // default, so a database with records is refused. Tests that mean to overwrite set it
    // themselves.
    bk::RestoreOptions Into(const QTemporaryDir& working)
    {
        bk::RestoreOptions options;
        options.workingFolder = working.path().toStdString();
        options.safetyFolder = folder.filePath("safety").toStdString();
        return options;
    }

    // The snapshot without log entries, and the log entries apart.
    static Snapshot WithoutLogs(Snapshot s)
    {
        // Backups, restores and refused restores write log entries of their own, so whole
        // snapshots would differ even when the books are the same. The snapshot is taken by value
        // and the caller's keeps its logs.
        s.documents.erase("logs");
        return s;
    }

    // The first is the current directory, the second takes second copies, and the third holds
    // backups, safety backups and damaged files. Qt removes all three when the fixture is
    // destroyed.
    QTemporaryDir work, elsewhere, folder;
    QString previous;
    std::string database;
    std::vector<std::string> others;
};

TEST_F(BackupTest, RoundTripRestoresEveryDocumentIndexPictureAndTheSequence)
{
    // Empty books come first: with no collections, pictures or sequence file, a backup must still
    // be made and restored.
    for (int members : {0, 200}) {
        SCOPED_TRACE(members);
        // The pass before left the program on its restored database, so the name has to be set
        // back before the test database is emptied and filled.
        SetDatabaseNameForTesting(database);
        EmptyTestDatabase();
        if (members > 0)
            FillWithDemoData(members);
        // Taken before the backup, because the backup adds its own log entry once its contents are
        // read; a later snapshot would hold one entry more than the file.
        const Snapshot before = Take(database);
        const bk::BackupResult backup = BackUp();
        ASSERT_FALSE(backup.path.empty());
        EXPECT_TRUE(QFileInfo(QString::fromStdString(backup.path)).fileName().startsWith("kivora-finance-backup-"));
        EXPECT_TRUE(backup.manifest.missingPictures.empty());

        QTemporaryDir restoredFolder;
        // A new name gives the restore an empty target, so it needs neither permission to replace
        // nor a safety backup.
        const std::string restored = UseNewDatabase("restored-" + std::to_string(members));
        auto result = bk::Restore(backup.path, Into(restoredFolder));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_TRUE(result->safetyBackup.empty()) << "an empty database needs no safety backup";

        Snapshot after = Take(restored);
        // The restore adds its own log entry after those of the backup, and nothing else.
        ASSERT_EQ(after.documents["logs"].size(), before.documents.count("logs") ? before.documents.at("logs").size() + 1 : 1u);
        EXPECT_EQ(WithoutLogs(after), WithoutLogs(before));
        after.documents["logs"].pop_back(); // the newest id is the restore's own
        if (before.documents.count("logs"))
            EXPECT_EQ(after.documents["logs"], before.documents.at("logs"));
        EXPECT_EQ(after.indexes, before.indexes);

        for (const bk::PictureEntry& picture : backup.manifest.pictures) {
            EXPECT_EQ(ReadFile(restoredFolder.filePath(QString::fromStdString(picture.path))),
                      ReadFile(work.filePath(QString::fromStdString(picture.path))))
                << picture.path;
        }
        EXPECT_EQ(backup.manifest.pictures.size(), members ? 21u : 0u); // 20 passports and the logo
        EXPECT_EQ(ReadFile(restoredFolder.filePath("account_seq.json")), ReadFile(work.filePath("account_seq.json")));
        EXPECT_FALSE(QDir(restoredFolder.filePath("restore-staging")).exists());

        // A reader that shares nothing with ours, when the machine has one.
        if (std::system("/usr/bin/python3 -c 'import bson, pymongo' 2>/dev/null") == 0) {
            const std::string command = "/usr/bin/python3 " KIVORA_SOURCE_DIR "/tests/core/check_backup.py '" +
                                        backup.path + "' '" + TestDatabaseUri() + "' '" + restored + "' '" +
                                        restoredFolder.path().toStdString() + "'";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
}

TEST_F(BackupTest, EncryptedBackupNeedsItsPassphraseAndVerifies)
{
    FillWithDemoData(20);
    const bk::BackupResult backup = BackUp("correct horse battery staple");
    EXPECT_TRUE(backup.path.ends_with(".tar.gz.enc"));
    EXPECT_TRUE(bk::IsSealed(backup.path));
    EXPECT_FALSE(ReadFile(QString::fromStdString(backup.path)).contains("member1@example.co.ke"));

    // A missing passphrase has an error code of its own, so a caller can tell "ask for one" from
    // "the one given is wrong".
    auto without = bk::Verify(backup.path, "");
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().code, archive::kNeedsPassphrase);
    auto wrong = bk::Verify(backup.path, "wrong horse");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "The passphrase is wrong.");
    auto right = bk::Verify(backup.path, "correct horse battery staple");
    ASSERT_TRUE(right) << right.error().message;
    // Verify answers on two levels: an error when the file cannot be read through at all, and
    // otherwise a report whose ok() tells whether the contents hold up. Both must be looked at
    // before a backup counts as sound.
    EXPECT_TRUE(right->ok());
    EXPECT_EQ(right->manifest.collections.size(), Take(database).documents.size());
}

TEST_F(BackupTest, DamagedBackupsAreRefusedEachWithItsOwnMessageAndChangeNothing)
{
    FillWithDemoData(20);
    const bk::BackupResult plain = BackUp();
    const bk::BackupResult sealed = BackUp("a passphrase");
    const std::string damaged = folder.filePath("damaged.tar.gz").toStdString();
    const std::string firstPicture = plain.manifest.pictures.at(0).path;

    struct Case
    {
        const char* name;
        std::function<void()> make;
        std::string passphrase;
        std::string message; // the start of the refusal
    };
    // These helpers return a function that damages the file later, when its case runs. The source
    // path is copied into it, because the reference it came in by may be gone by then; `damaged`
    // lives as long as the test and is used by reference.
    auto cut = [&](const std::string& from, double share) {
        return [&, from, share] {
            QByteArray bytes = ReadFile(QString::fromStdString(from));
            WriteFile(QString::fromStdString(damaged), bytes.left(static_cast<int>(bytes.size() * share)));
        };
    };
    auto flip = [&](const std::string& from) {
        return [&, from] {
            QByteArray bytes = ReadFile(QString::fromStdString(from));
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
            WriteFile(QString::fromStdString(damaged), bytes);
        };
    };
    // A negative position counts from the end of the file. A gzip stream ends with 8 bytes, the
    // checksum and then the length, so -8 hits the first byte of the checksum and -4 the first
    // byte of the length. In a file of 1000 bytes those are positions 992 and 996.
    auto change = [&](const std::string& from, qsizetype at) {
        return [&, from, at] {
            QByteArray bytes = ReadFile(Q(from));
            const qsizetype where = at < 0 ? bytes.size() + at : at;
            bytes[where] = static_cast<char>(bytes[where] ^ 0x01);
            WriteFile(Q(damaged), bytes);
        };
    };
    const std::vector<Case> cases = {
        {"truncated", cut(plain.path, 0.5), "", "The backup file is truncated"},
        {"truncated sealed", cut(sealed.path, 0.5), "a passphrase", "The backup file is truncated"},
        {"a document changed",
         [&] {
             // One letter becomes a capital, so the length stays the same and the BSON still
             // parses. Only the hash of the documents can show the change.
             Rewrite(plain.path, damaged, [](const std::string& path, std::string& content) {
                 if (path.ends_with("/members.bson")) {
                     const auto at = content.find("example.co.ke");
                     content[at] = 'E';
                 }
                 return true;
             });
         },
         "", "A document of collection \"members\" was altered."},
        {"a picture missing",
         [&] { Rewrite(plain.path, damaged, [&](const std::string& path, std::string&) { return path != firstPicture; }); },
         "", "Picture \"" + firstPicture + "\" is missing from the backup."},
        {"a collection missing",
         [&] {
             // The documents are left out while the manifest still lists them, so the loss shows
             // only when the entries are compared with the manifest.
             Rewrite(plain.path, damaged, [](const std::string& path, std::string&) {
                 return !path.ends_with("/shares.bson");
             });
         },
         "", "Collection \"shares\" is missing from the backup."},
        {"one byte changed in the sealed file", flip(sealed.path), "a passphrase", "The backup file is damaged: its encrypted part"},
        {"wrong passphrase", [&] { QFile::remove(QString::fromStdString(damaged)); QFile::copy(QString::fromStdString(sealed.path), QString::fromStdString(damaged)); },
         "not the passphrase", "The passphrase is wrong."},
        {"not a backup", [&] { WriteFile(QString::fromStdString(damaged), "just some text"); }, "",
         "This file is not a Kivora Finance backup."},
        {"its last 4 bytes cut", [&] { WriteFile(Q(damaged), ReadFile(Q(plain.path)).chopped(4)); }, "",
         "The backup file is truncated"},
        {"the gzip checksum flipped", change(plain.path, -8), "",
         "The backup file is damaged: the checksum at its end does not match its contents."},
        {"the gzip length changed", change(plain.path, -4), "",
         "The backup file is damaged: the length recorded at its end does not match its contents."},
        {"garbage after the end", [&] { WriteFile(Q(damaged), ReadFile(Q(plain.path)) + "garbage"); }, "",
         "The backup file is damaged: unexpected data after the compressed stream."},
        {"one bit flipped in manifest.json",
         [&] {
             // The manifest changes but manifest.sha256 is kept, so the two disagree. The
             // newer-format case goes through RewriteManifest instead, which makes them agree, so
             // that its refusal comes from the version and not from the checksum.
             Rewrite(plain.path, damaged, [](const std::string& path, std::string& content) {
                 if (path == "manifest.json")
                     content[content.find("createdLocal") + 20] ^= 0x01;
                 return true;
             });
         },
         "", "The backup's manifest was altered: it does not match its checksum."},
        {"one bit flipped in a metadata.json",
         [&] {
             // The index descriptions have a hash apart from the documents' own, so the message
             // can say that the indexes were altered and not the documents.
             Rewrite(plain.path, damaged, [](const std::string& path, std::string& content) {
                 if (path.ends_with("/members.metadata.json"))
                     content[content.size() / 2] ^= 0x01;
                 return true;
             });
         },
         "", "The indexes of collection \"members\" were altered."},
        {"an entry the manifest does not list",
         [&] { Rewrite(plain.path, damaged, [](const std::string&, std::string&) { return true; }, {{"uploads/extra.jpg", "unchecked"}}); },
         "", "The backup holds \"uploads/extra.jpg\", which its manifest does not list."},
        {"an entry twice",
         [&] {
             // The second copy comes at the end and carries another number. If the last entry of a
             // name simply won, it would replace the true sequence without any hash having failed.
             Rewrite(plain.path, damaged, [](const std::string&, std::string&) { return true; },
                     {{"account_seq.json", "{\"last_account_number\": \"999999\"}"}});
         },
         "", "The backup holds \"account_seq.json\" more than once."},
        {"a newer format",
         [&] { RewriteManifest(plain.path, damaged, [](nlohmann::json& j) { j["formatVersion"] = 99; }); }, "",
         "This backup is in format 99, which this version of the program cannot read."},
        {"the manifest's checksum removed",
         [&] { Rewrite(plain.path, damaged, [](const std::string& path, std::string&) { return path != "manifest.sha256"; }); },
         "", "The backup's manifest has lost its checksum."},
        {"a damaged encryption header", change(sealed.path, 21), "a passphrase",
         "The backup file is damaged: its encryption header was altered."},
        {"an encryption header asking for 2 GiB and 64 passes",
         [&] {
             // 1.7 MB of sealed chunks behind a header whose checksum fits its greed.
             QByteArray bytes = SealedHeaderAsking(ReadFile(Q(sealed.path)), 1u << 21, 64);
             // The header ends at byte 107, so the data after it is repeated, up to 64 KiB at a
             // time, until the file reaches 1,740,800 bytes. The header stays in front unchanged.
             while (bytes.size() < 1700 * 1024)
                 bytes.insert(107, bytes.mid(107, 64 * 1024));
             WriteFile(Q(damaged), bytes);
         },
         "a passphrase",
         "The backup file is damaged: its encryption header asks for more memory or time than a backup ever uses."},
    };

    // The restore would go over these books; they must come out of every refusal untouched.
    QDir::setCurrent(work.path());
    const Snapshot before = Take(database);
    const QByteArray sequenceBefore = ReadFile(work.filePath("account_seq.json"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QFile::copy does not overwrite an existing file, so the file of the case before has to
        // go first.
        QFile::remove(QString::fromStdString(damaged));
        c.make();
        auto verified = bk::Verify(damaged, c.passphrase);
        // Damage may surface as an error or as the first problem in the report, so both are
        // brought down to one text. A file wrongly accepted reads "sound", which matches none of
        // the expected messages.
        const std::string verdict = verified ? (verified->ok() ? std::string("sound") : verified->problems.front())
                                             : verified.error().message;
        EXPECT_TRUE(verdict.starts_with(c.message)) << verdict;

        bk::RestoreOptions options;
        options.passphrase = c.passphrase;
        // Replacing is allowed, so the refusal must be due to the damage and not to the records
        // already in the database.
        options.replaceExisting = true;
        options.safetyFolder = folder.filePath("safety").toStdString();
        auto restored = bk::Restore(damaged, options);
        ASSERT_FALSE(restored);
        EXPECT_TRUE(restored.error().message.starts_with(c.message)) << restored.error().message;

        Snapshot now = Take(database);
        // The books are compared after each case and not once at the end, so a failure names the
        // damage that got through.
        EXPECT_EQ(WithoutLogs(now), WithoutLogs(before));
        EXPECT_EQ(ReadFile(work.filePath("account_seq.json")), sequenceBefore);
        EXPECT_FALSE(QDir(work.filePath("restore-staging")).exists());
        EXPECT_FALSE(QDir(folder.filePath("safety")).exists()) << "refused before anything was done";
    }
    // A byte changed anywhere in a plain file is refused too, whatever part it hits.
    flip(plain.path)();
    auto verified = bk::Verify(damaged, "");
    // Where the byte falls in the compressed data is not known, so it may break the unpacking or
    // just change an entry. Either answer is accepted, as long as the file does not pass.
    EXPECT_TRUE(!verified || !verified->ok());
}

// Backups written before every entry had its hash (format 1: no hash of the indexes, no checksum of the
// manifest) still verify and restore when they are sound.
TEST_F(BackupTest, BackupsOfTheFirstFormatStillVerifyAndRestore)
{
    FillWithDemoData(20);
    const Snapshot before = Take(database);
    const bk::BackupResult backup = BackUp();
    const std::string old = folder.filePath("kivora-finance-backup-20250101-0900.tar.gz").toStdString();
    // Three things make the older format: version 1, no metadataSha256 in any collection, and no
    // manifest.sha256. The version has to change along with the rest, because a current backup
    // without its manifest checksum is refused.
    Rewrite(backup.path, old, [](const std::string& path, std::string& content) {
        if (path == "manifest.json") {
            nlohmann::json j = nlohmann::json::parse(content);
            j["formatVersion"] = 1;
            for (auto& c : j["collections"])
                c.erase("metadataSha256");
            content = j.dump(2) + "\n";
        }
        return path != "manifest.sha256";
    });
    auto verified = bk::Verify(old, "");
    ASSERT_TRUE(verified) << verified.error().message;
    EXPECT_TRUE(verified->ok()) << verified->problems.front();
    EXPECT_EQ(verified->manifest.formatVersion, 1);

    QTemporaryDir restoredFolder;
    const std::string restored = UseNewDatabase("first-format");
    auto result = bk::Restore(old, Into(restoredFolder));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(WithoutLogs(Take(restored)), WithoutLogs(before));
}

TEST_F(BackupTest, RestoreOverTheBooksBacksThemUpFirstAndKeepsLaterLogEntries)
{
    FillWithDemoData(20);
    const Snapshot atBackup = Take(database);
    const bk::BackupResult backup = BackUp(); // writes its own log entry after the snapshot

    // Work goes on after the backup: a member leaves, a login is logged, a picture changes.
    const Member gone = store::ReadAll<Member>(nullptr).front();
    ASSERT_TRUE(store::RemoveById<Member>(gone.ID));
    ASSERT_TRUE(AddLog("Jane Admin", "User Login", "Login Successfull", "SUCCESS", nullptr));
    WriteFile(work.filePath("account_seq.json"), "{\n  \"last_account_number\": \"000250\"\n}");
    // The first member read has this photograph, since FillWithDemoData numbers from 1.
    const std::string picture = "uploads/passport_1.jpg";
    WriteFile(work.filePath(QString::fromStdString(picture)), "changed since");
    const Snapshot changed = Take(database);

    // Without permission to replace, the restore stops before touching the books. The attempt
    // still leaves an error entry in the log, which is one of the four kept entries counted below.
    auto refused = bk::Restore(backup.path, Into(work));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, bk::kNotEmpty);
    EXPECT_TRUE(refused.error().message.starts_with("The database already holds records: ")) << refused.error().message;
    EXPECT_EQ(WithoutLogs(Take(database)), WithoutLogs(changed));

    std::optional<bk::RestoreResult> hooked;
    // The hook takes a local variable by reference, so it must not outlive this test; TearDown
    // clears it.
    bk::SetAfterRestoreHook([&](const bk::RestoreResult& r) { hooked = r; });
    bk::RestoreOptions options = Into(work);
    options.replaceExisting = true;
    options.user = "Jane Admin";
    auto result = bk::Restore(backup.path, options);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(hooked.has_value());

    // The books as they were just before are in the safety backup.
    ASSERT_FALSE(result->safetyBackup.empty());
    EXPECT_TRUE(result->safetyBackup.find("-before-restore") != std::string::npos);
    // The safety backup has to be readable in itself, since after the swap it is the one place
    // that still holds the replaced books.
    auto safety = bk::Verify(result->safetyBackup, "");
    ASSERT_TRUE(safety && safety->ok());

    const Snapshot after = Take(database);
    EXPECT_EQ(WithoutLogs(after), WithoutLogs(atBackup));
    // Log entries: those of the backup, the later ones (the backup's own, the login, the failed
    // restore, the safety backup), then the restore's own.
    std::vector<Log> logs = store::ReadAll<Log>(nullptr);
    ASSERT_EQ(logs.size(), atBackup.documents.at("logs").size() + result->keptLogs + 1);
    EXPECT_EQ(result->keptLogs, 4);
    std::set<std::string> titles;
    for (const Log& l : logs)
        titles.insert(l.Title + "/" + l.Status);
    EXPECT_TRUE(titles.contains("Backup/SUCCESS"));
    EXPECT_TRUE(titles.contains("Backup Restore/ERROR"));
    EXPECT_TRUE(titles.contains("Backup Restore/SUCCESS"));
    // The sequence keeps the larger number; the picture is the backed-up one again.
    EXPECT_TRUE(ReadFile(work.filePath("account_seq.json")).contains("000250"));
    EXPECT_EQ(ReadFile(work.filePath(QString::fromStdString(picture))), QByteArray("JPEG of member 1"));
}

TEST_F(BackupTest, RestoreStoppedWhileStagingLeavesTheBooksAsTheyWere)
{
    FillWithDemoData(20);
    const bk::BackupResult backup = BackUp();
    // Makes the books differ from the backup. If they were equal, a restore that had partly gone
    // through could not be told from one that changed nothing.
    ASSERT_TRUE(store::RemoveById<Member>(store::ReadAll<Member>(nullptr).front().ID));
    const Snapshot before = Take(database);

    // The first fault strikes while one collection is being staged, the second when all is staged
    // but nothing is swapped yet. Up to that point the live collections have not been touched, so
    // giving up means just clearing the staging away.
    for (const std::string stage : {"stage:members", "staged"}) {
        SCOPED_TRACE(stage);
        // The stage is copied into the hook, which stays installed after the loop variable is
        // gone, until it is cleared below.
        bk::SetFaultForTesting([stage](const std::string& at) -> Status {
            if (at == stage)
                return std::unexpected(Error{-99, "the server went away"});
            return Ok();
        });
        bk::RestoreOptions options = Into(work);
        options.replaceExisting = true;
        auto result = bk::Restore(backup.path, options);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with("the server went away"));
        EXPECT_EQ(WithoutLogs(Take(database)), WithoutLogs(before));
        EXPECT_FALSE(QDir(work.filePath("restore-staging")).exists());
    }
    bk::SetFaultForTesting({});

    // What a crash before the swap leaves behind is cleared away at the next start.
    mongoc_client_t* client = mongoc_client_pool_pop(Client());
    mongoc_collection_t* leftover = mongoc_client_get_collection(client, database.c_str(), "restore_tmp_members");
    BsonPtr doc(BCON_NEW("x", BCON_INT32(1)));
    ASSERT_TRUE(mongoc_collection_insert_one(leftover, doc.get(), nullptr, nullptr, nullptr));
    mongoc_collection_destroy(leftover);
    mongoc_client_pool_push(Client(), client);
    QDir().mkpath(work.filePath("restore-staging/uploads"));
    auto finished = bk::FinishUnfinishedRestore(work.path().toStdString());
    ASSERT_TRUE(finished);
    // True means that leftovers were found and cleared. It does not mean the restore was
    // completed: the books are still those from before it.
    EXPECT_TRUE(*finished);
    EXPECT_EQ(WithoutLogs(Take(database)), WithoutLogs(before));
    EXPECT_FALSE(QDir(work.filePath("restore-staging")).exists());
}

TEST_F(BackupTest, RestoreStoppedDuringTheSwapLocksTheBooksUntilAnAdministratorFinishesIt)
{
    FillWithDemoData(20);
    const Snapshot atBackup = Take(database);
    const bk::BackupResult backup = BackUp();
    ASSERT_TRUE(store::RemoveById<Member>(store::ReadAll<Member>(nullptr).front().ID));
    const QString picture = work.filePath("uploads/passport_1.jpg");
    WriteFile(picture, "changed since");

    // This fault comes once the swap has begun, so some collections may already be the restored
    // ones while others are still old. There is no clean state to fall back to, which is why the
    // only way on is to finish the swap.
    bk::SetFaultForTesting([](const std::string& at) -> Status {
        if (at == "swap:3")
            return std::unexpected(Error{-99, "the server went away"});
        return Ok();
    });
    bk::RestoreOptions options = Into(work);
    options.replaceExisting = true;
    auto result = bk::Restore(backup.path, options);
    ASSERT_FALSE(result);
    bk::SetFaultForTesting({});

    EXPECT_TRUE(result.error().message.ends_with("every desk stays locked until an administrator finishes it, "
                                                 "from the lock on any desk."))
        << result.error().message;

    // Mixed books are never used: every write is refused, and a start leaves the restore alone.
    Member joining;
    joining.ID = ObjectId::New();
    joining.Personal.FullName = "Joining the mixed books";
    // The refusal comes from the lock and not from the member: the same one is accepted at the end
    // of the test, when the restore is finished.
    EXPECT_FALSE(AddMember(joining));
    // Success with false: the start met a restore it must not clear away or finish by itself. Had
    // it treated this like leftover staging, it would have thrown away the data still needed to
    // complete the swap.
    auto started = bk::FinishUnfinishedRestore(work.path().toStdString());
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_FALSE(*started);

    // Once its heartbeat has stood still, an administrator takes it over and finishes the swap.
    auto marker = restore::Read();
    ASSERT_TRUE(marker && *marker);
    // One watch has to see both readings. A marker seen for the first time is not stale, since
    // another desk may still be at work; it becomes stale when a later reading, after the waiting
    // time, shows no new heartbeat.
    restore::Watch watch;
    EXPECT_FALSE(watch.Stale(**marker));
    std::this_thread::sleep_for(restore::Timings().stale);
    marker = restore::Read();
    ASSERT_TRUE(marker && *marker);
    ASSERT_TRUE(watch.Stale(**marker));
    // Taking over uses the marker just read and the staged data still in the working folder. The
    // finished books must equal the backup, so the member removed before the restore is back.
    auto finished = bk::FinishInterruptedRestore(**marker, "Jane Admin", work.path().toStdString());
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_TRUE(finished->swapped);
    EXPECT_EQ(finished->Text(), "The interrupted restore from " + QFileInfo(QString::fromStdString(backup.path))
                                                                      .fileName()
                                                                      .toStdString() +
                                    " was finished.");
    EXPECT_EQ(WithoutLogs(Take(database)), WithoutLogs(atBackup));
    EXPECT_EQ(ReadFile(picture), QByteArray("JPEG of member 1"));
    EXPECT_FALSE(QDir(work.filePath("restore-staging")).exists());
    // A second call finds neither a marker nor leftovers and does nothing, so it can be made at
    // every start.
    auto again = bk::FinishUnfinishedRestore(work.path().toStdString());
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "nothing left to do";
    EXPECT_TRUE(AddMember(joining));
}

// The test server's connection string naming the database `name`.
std::string UriOf(const std::string& name)
{
    std::string uri = TestDatabaseUri();
    // The options after the question mark are set aside, so the name goes before them and not at
    // the very end.
    const auto query = uri.find('?');
    std::string base = uri.substr(0, query);
    // Two slashes belong to the scheme, so a third means that a path is already there, and it is
    // cut off. "//host/old?x=1" thus becomes "//host/name?x=1", while "//host" just gets the name
    // added.
    if (std::count(base.begin(), base.end(), '/') > 2)
        base = base.substr(0, base.find('/', base.find("//") + 2));
    return base + "/" + name + (query == std::string::npos ? "" : uri.substr(query));
}

TEST_F(BackupTest, CopyToAnotherDatabaseChecksEveryCollectionThere)
{
    FillWithDemoData(30);
    // The source is captured before the copy runs. The copy adds a log entry to the source
    // afterwards, so a later snapshot would no longer equal the far side.
    const Snapshot source = Take(database);
    const std::string copy = database + "-copy";
    // Noted before it exists, so that TearDown drops it even when the copy fails halfway.
    others.push_back(copy);
    DropDatabase(copy);
    bk::CopyOptions options;
    options.uri = UriOf(copy);
    options.safetyFolder = folder.filePath("safety").toStdString();
    auto result = bk::CopyTo(options);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->database, copy);
    EXPECT_EQ(Take(copy), source);

    // A database that already holds records is not overwritten unless asked.
    auto again = bk::CopyTo(options);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, bk::kNotEmpty);
    options.replaceExisting = true;
    EXPECT_TRUE(bk::CopyTo(options));
}

// Copying over books that are there already backs them up first, says what it replaced and where
// that backup is, and keeps their log entries the copy lacks; a copy refused for any reason leaves
// the far side exactly as it was.
TEST_F(BackupTest, CopyOverBooksBacksThemUpFirstKeepsTheirLogAndARefusalChangesNothing)
{
    FillWithDemoData(30);
    const Snapshot source = Take(database);
    const std::string copy = database + "-far";
    others.push_back(copy);
    DropDatabase(copy);
    // The far books are written with the program's ordinary functions, which use the current
    // database name, so the name is switched for that time and then put back. From there on the
    // far side is reached by its connection string.
    SetDatabaseNameForTesting(copy);
    Member there;
    there.ID = ObjectId::New();
    there.Personal.FullName = "Joined at the branch";
    ASSERT_TRUE(AddMember(there));
    ASSERT_TRUE(AddLog("Peter Otieno", "User Login", "Login Successfull", "SUCCESS", nullptr));
    ASSERT_TRUE(AddLog("Peter Otieno", "Members", "Added Joined at the branch", "SUCCESS", nullptr));
    // Logs are part of this snapshot on purpose: a refused copy may write to the source's log but
    // must not add even an entry to the far side.
    const Snapshot farBefore = Take(copy);
    SetDatabaseNameForTesting(database);

    bk::CopyOptions options;
    options.uri = UriOf(copy);
    const QString safety = folder.filePath("safety");
    struct Refusal
    {
        const char* name;
        std::function<void(bk::CopyOptions&)> set;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {"without --replace", [](bk::CopyOptions&) {}, "The database " + copy + " on "},
        {"its backup cannot be written",
         [&](bk::CopyOptions& o) {
             // A plain file stands where the safety folder's parent would have to be, so the
             // folder cannot be made. The copy has to stop there, as it may not replace books it
             // could not back up.
             WriteFile(folder.filePath("a-file"), "not a folder");
             o.replaceExisting = true;
             o.safetyFolder = folder.filePath("a-file/backups").toStdString();
         },
         "The books on "},
        {"cancelled once everything is staged",
         [&](bk::CopyOptions& o) {
             o.replaceExisting = true;
             o.safetyFolder = safety.toStdString();
             // A progress function that returns false cancels the work. This step comes after
             // staging and before the swap, the last moment at which stopping still costs the far
             // side nothing.
             o.progress = [](const bk::Step& step) { return step.what != "Checking the copy"; }; // all staged
         },
         "Cancelled."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Each refusal starts from its own copy of the options; otherwise the permission to
        // replace given in one case would carry over into the next.
        bk::CopyOptions refused = options;
        r.set(refused);
        auto result = bk::CopyTo(refused);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with(r.message)) << result.error().message;
        EXPECT_EQ(Take(copy), farBefore);
    }

    options.replaceExisting = true;
    options.safetyFolder = safety.toStdString();
    // The cancelled copy may have left its own backup here, so the folder is emptied before the
    // copy that is meant to succeed.
    QDir(safety).removeRecursively();
    auto result = bk::CopyTo(options);
    ASSERT_TRUE(result) << result.error().message;
    // What was replaced, and where it went.
    std::map<std::string, std::int64_t> replaced;
    for (const auto& c : result->replaced)
        replaced[c.name] = c.count;
    // Exactly what was put into the far database above: one member and two log entries, counted
    // before they were replaced.
    EXPECT_EQ(replaced, (std::map<std::string, std::int64_t>{{"logs", 2}, {"members", 1}}));
    ASSERT_FALSE(result->safetyBackup.empty());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(result->safetyBackup)).fileName().contains(
        QString::fromStdString("-before-copy-to-" + copy)))
        << result->safetyBackup;
    EXPECT_EQ(QFileInfo(QString::fromStdString(result->safetyBackup)).absolutePath(), QDir(safety).absolutePath());
    auto saved = bk::Verify(result->safetyBackup, "");
    ASSERT_TRUE(saved && saved->ok());
    // The safety backup is of the far database, not of the one the program is using, and its
    // manifest has to say so.
    EXPECT_EQ(saved->manifest.database, copy);
    EXPECT_TRUE(saved->manifest.pictures.empty()) << "the far side's pictures are not ours to back up";

    // The copy, and the far side's own log entries besides the source's.
    const Snapshot after = Take(copy);
    EXPECT_EQ(WithoutLogs(after), WithoutLogs(source));
    EXPECT_EQ(result->keptLogs, 2);
    const auto& logs = after.documents.at("logs");
    // The source's entries (the refusals and backups above among them, its last one, the copy's own,
    // written after), and the two of the far side.
    ASSERT_EQ(logs.size(), Take(database).documents.at("logs").size() - 1 + 2);
    // Entries are compared as whole documents, so the far side's own must come through with their
    // ids and contents unchanged.
    for (const auto& entry : farBefore.documents.at("logs"))
        EXPECT_NE(std::find(logs.begin(), logs.end(), entry), logs.end());
}

TEST_F(BackupTest, CancelledBackupLeavesNothingAndNamesNeverCollide)
{
    FillWithDemoData(20);
    bk::BackupOptions options;
    options.folder = folder.path().toStdString();
    // Cancels when the progress count reaches 10, with the backup already under way and something
    // on disk to clean up.
    options.progress = [](const bk::Step& step) { return step.done < 10; };
    auto cancelled = bk::Backup(options);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, archive::kCancelled);
    // Hidden files are listed as well, so a partly written file under a name starting with a dot
    // would be noticed.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    options.progress = {};
    options.secondFolder = elsewhere.filePath("usb").toStdString();
    auto first = bk::Backup(options);
    // Made right after the first, most likely within the same minute, so a name built from the
    // date and minute alone would overwrite the first backup.
    auto second = bk::Backup(options);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path, second->path);
    EXPECT_EQ(bk::ListBackups(options.folder).size(), 2u);
    EXPECT_EQ(bk::ListBackups(options.secondFolder).size(), 2u);
    EXPECT_EQ(ReadFile(QString::fromStdString(first->secondCopy)), ReadFile(QString::fromStdString(first->path)));

    // Only the newest fourteen automatic backups stay; others are never pruned.
    for (int day = 1; day <= 16; ++day)
        WriteFile(folder.filePath(QString("kivora-finance-backup-202601%1-0900-auto.tar.gz").arg(day, 2, 10, QChar('0'))), "x");
    // The folder holds 16 automatic backups and the 2 made above. Pruning to the default of
    // fourteen removes the 1st and 2nd of January and leaves 14 + 2 = 16 files, the 3rd being the
    // oldest automatic one kept.
    bk::PruneAutomaticBackups(options.folder);
    const auto kept = bk::ListBackups(options.folder);
    EXPECT_EQ(kept.size(), 16u);
    EXPECT_FALSE(QFile::exists(folder.filePath("kivora-finance-backup-20260101-0900-auto.tar.gz")));
    EXPECT_TRUE(QFile::exists(folder.filePath("kivora-finance-backup-20260103-0900-auto.tar.gz")));
}

// Pruning keeps the newest automatic backups by when they were made, which their names tell but do
// not sort by as text: a counter "-10" comes after "-2", a minute's first name "0900" before the one
// with its seconds "090017".
TEST_F(BackupTest, PruningKeepsTheNewestAutomaticBackupsByTheirTime)
{
    const QStringList oldestFirst = {
        "kivora-finance-backup-20260101-0900-auto.tar.gz",
        "kivora-finance-backup-20260101-090017-auto.tar.gz",
        "kivora-finance-backup-20260101-090017-auto-2.tar.gz",
        "kivora-finance-backup-20260101-090017-auto-10.tar.gz.enc",
    };
    QStringList all = oldestFirst;
    // Twelve more days bring the automatic backups to 16, and the two files written below make 18.
    for (int day = 2; day <= 13; ++day)
        all << QString("kivora-finance-backup-202601%1-0900-auto.tar.gz").arg(day, 2, 10, QChar('0'));
    for (const QString& name : all)
        WriteFile(folder.filePath(name), "x");
    // Made by hand, or before a restore: never pruned, whatever their age.
    WriteFile(folder.filePath("kivora-finance-backup-20250101-0900.tar.gz"), "x");
    WriteFile(folder.filePath("kivora-finance-backup-20250101-0900-before-restore.tar.gz"), "x");

    const auto listed = bk::ListBackups(folder.path().toStdString());
    ASSERT_EQ(listed.size(), 18u);
    // The list runs from newest to oldest. The days from 13 down to 2 fill places 0 to 11, so the
    // files of the 1st begin at place 12: counter 10, then counter 2. Sorted as text those two
    // would change places, because "1" comes before "2".
    EXPECT_EQ(listed[0].name, "kivora-finance-backup-20260113-0900-auto.tar.gz");
    EXPECT_EQ(listed[12].name, oldestFirst[3].toStdString());
    EXPECT_EQ(listed[13].name, oldestFirst[2].toStdString());

    // Two of the 16 have to go. By time they are the first two of `oldestFirst`, while the files
    // with counters 2 and 10 stay; the encrypted one counts like the others.
    bk::PruneAutomaticBackups(folder.path().toStdString(), 14);
    for (const QString& name : all)
        EXPECT_EQ(QFile::exists(folder.filePath(name)), name != oldestFirst[0] && name != oldestFirst[1])
            << name.toStdString();
    EXPECT_TRUE(QFile::exists(folder.filePath("kivora-finance-backup-20250101-0900.tar.gz")));
    EXPECT_TRUE(QFile::exists(folder.filePath("kivora-finance-backup-20250101-0900-before-restore.tar.gz")));
}

// Backups hold ID numbers, KRA PINs and password hashes: each file, and its second copy, can be read by
// its owner only, in a folder only its owner can open; backups made before that are closed up too.
TEST_F(BackupTest, BackupsArePrivateToTheirOwner)
{
    FillWithDemoData(3);
    const QString old = folder.filePath("kivora-finance-backup-20250101-0900.tar.gz");
    WriteFile(old, "made when backups were readable by everyone");
    // Group and others are given read access explicitly, so the starting point does not depend on
    // the umask. The next backup into this folder has to take it away again.
    ASSERT_TRUE(QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                               QFileDevice::ReadOther));
    bk::BackupOptions options;
    options.folder = folder.path().toStdString();
    options.secondFolder = elsewhere.filePath("usb").toStdString();
    auto made = bk::Backup(options);
    ASSERT_TRUE(made) << made.error().message;

    constexpr auto kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                             QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The new file, its second copy and the older file are checked alike, together with the folder
    // each one is in.
    for (const std::string& path : {made->path, made->secondCopy, old.toStdString()}) {
        SCOPED_TRACE(path);
        const QFileInfo file(QString::fromStdString(path));
        ASSERT_TRUE(file.exists());
        EXPECT_EQ(file.permissions() & kOthers, QFileDevice::Permissions{});
        // The check before this would also pass for a file with no permissions at all, so the
        // owner's right to read is tested apart.
        EXPECT_TRUE(file.permissions() & QFileDevice::ReadOwner);
        EXPECT_EQ(QFileInfo(file.absolutePath()).permissions() & kOthers, QFileDevice::Permissions{});
    }
    EXPECT_TRUE(bk::Verify(made->path, {}).has_value());
}

// The daily backup's passphrase is kept in the working folder for its owner alone, and forgotten
// when set empty.
TEST_F(BackupTest, TheDailyPassphraseIsKeptForItsOwnerOnly)
{
    const std::string working = work.path().toStdString();
    // With nothing kept yet the answer is an empty string, the same as after it has been
    // forgotten, so callers have one case to handle.
    EXPECT_EQ(bk::DailyPassphrase(working), "");
    ASSERT_TRUE(bk::KeepDailyPassphrase("kept for the daily backup", working));
    EXPECT_EQ(bk::DailyPassphrase(working), "kept for the daily backup");
    const QFileInfo kept(QString::fromStdString(bk::DailyPassphrasePlace(working)));
    EXPECT_EQ(kept.absoluteFilePath(), work.filePath("backup-passphrase"));
    // Besides the owner's bits Qt reports what the current user may do, which for the owner's own
    // files repeats them. Those bits are taken out, and what remains must be exactly read and
    // write for the owner.
    EXPECT_EQ(kept.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    FillWithDemoData(3);
    bk::BackupOptions options;
    options.folder = folder.path().toStdString();
    // The passphrase goes from the working folder straight into the options; not being empty, it
    // makes the backup a sealed one.
    options.passphrase = bk::DailyPassphrase(working);
    auto made = bk::Backup(options);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(bk::IsSealed(made->path));
    EXPECT_TRUE(bk::Verify(made->path, "kept for the daily backup").has_value());

    // Setting it empty deletes the file instead of leaving an empty one behind, as the last check
    // shows.
    ASSERT_TRUE(bk::KeepDailyPassphrase("", working));
    EXPECT_EQ(bk::DailyPassphrase(working), "");
    EXPECT_FALSE(QFile::exists(kept.absoluteFilePath()));
}

} // namespace
} // namespace kivora::testing
