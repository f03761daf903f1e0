// An administrator recovers a damaged data folder from the program. The test makes a real data folder
// with the bundled server, damages one byte in the middle of its journal, lets the server refuse it, and
// then works the "Database Damaged" message the program shows: "Recover", the confirmation, the report.
// Afterwards the server starts on the folder again with every record but the damaged one.

#include "faults/server_process.h"
#include "gui/gui_support.h"

#include "utils/db.h"
#include "utils/serverRecovery.h"
#include "views/dialogs.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <bson/bson.h>
#include <mongoc/mongoc.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#ifndef KIVORA_DBSERVER
#define KIVORA_DBSERVER ""
#endif

namespace kivora::testing {
namespace {

constexpr int kFirstPort = 23702; // below the ephemeral ports: see server_process.h
constexpr int kPortCount = 40;
constexpr int kDocuments = 300;

std::int64_t CountRecords(const std::string& uri)
{
    mongoc_client_t* client = mongoc_client_new(uri.c_str());
    if (!client)
        return -1;
    mongoc_collection_t* coll = mongoc_client_get_collection(client, "kivora-recovery-test", "records");
    bson_t empty = BSON_INITIALIZER;
    bson_error_t error;
    const std::int64_t n = mongoc_collection_count_documents(coll, &empty, nullptr, nullptr, nullptr, &error);
    mongoc_collection_destroy(coll);
    mongoc_client_destroy(client);
    return n;
}

// Flips one bit inside the document stored by the `index`th "put" record of a journal (the file's 8-byte
// mark, then records [length][checksum][synced offset][document], the document's first field its "op");
// false when there are not that many.
bool DamageStoredDocument(const QString& path, int index)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray data = file.readAll();
    static constexpr char kPut[] = "\x02op\x00\x04\x00\x00\x00put";
    int puts = 0;
    for (qsizetype at = 8; at + 16 + 4 + 12 <= data.size();) {
        std::uint32_t length = 0;
        std::memcpy(&length, data.constData() + at, 4);
        const char* doc = data.constData() + at + 16;
        if (std::memcmp(doc + 4, kPut, sizeof kPut - 1) == 0 && puts++ == index) {
            data[at + 16 + 40] = static_cast<char>(data[at + 16 + 40] ^ 0x08);
            file.seek(0);
            return file.write(data) == data.size();
        }
        at += 16 + length;
    }
    return false;
}

TEST(DamagedDatabase, AnAdministratorRecoversItFromTheProgram)
{
    const QString program = QStringLiteral(KIVORA_DBSERVER);
    if (program.isEmpty() || !QFile::exists(program))
        GTEST_SKIP() << "no " << program.toStdString() << ": build tools/dbserver (scripts/setup.sh does)";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path())); // the program's data folder is "data" of its working folder
    const auto back = qScopeGuard([&] {
        CloseAllDialogs();
        SetServerProgramForTesting({});
        RecordReports();
        QDir::setCurrent(previous);
    });

    // A data folder written by the server, one insert (one journal record) at a time, stopped cleanly.
    ServerProcess server(program, work.filePath("data"), work.filePath("dbserver.log"));
    std::string why;
    ASSERT_TRUE(server.StartOnFreePort(kFirstPort, kPortCount, why)) << why;
    {
        mongoc_init();
        mongoc_client_t* client = mongoc_client_new(server.Uri().c_str());
        ASSERT_NE(client, nullptr);
        mongoc_collection_t* coll = mongoc_client_get_collection(client, "kivora-recovery-test", "records");
        for (int i = 0; i < kDocuments; ++i) {
            bson_t* doc = BCON_NEW("n", BCON_INT32(i), "text", BCON_UTF8("a payment recorded at the desk"));
            bson_error_t error;
            const bool inserted = mongoc_collection_insert_one(coll, doc, nullptr, nullptr, &error);
            bson_destroy(doc);
            ASSERT_TRUE(inserted) << error.message;
        }
        mongoc_collection_destroy(coll);
        mongoc_client_destroy(client);
    }
    server.Stop(SIGTERM);

    // One bit flipped in the middle of the journal: the server refuses the folder and says why in it.
    ASSERT_TRUE(DamageStoredDocument(work.filePath("data/journal-0.log"), kDocuments / 2));
    const QByteArray damaged = [&] {
        QFile f(work.filePath("data/journal-0.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_EQ(QProcess::execute(program, {"-listen", "127.0.0.1:0", "-data", "data"}), 3);
    ASSERT_TRUE(QFile::exists(QStringLiteral("data/DAMAGED.txt")));

    // The program's start: the connection fails, and the damage is shown with "Recover".
    QMainWindow window;
    window.show();
    dialogs::InstallReportSinks();
    SetServerProgramForTesting(program.toStdString());
    ConnectDB("mongodb://127.0.0.1:1/", &window); // nothing listens there: the driver's whole deadline
    ASSERT_EQ(Client(), nullptr);
    ASSERT_TRUE(WaitUntil([] { return FindDialog("Database Damaged") != nullptr; }));
    QDialog* message = FindDialog("Database Damaged");
    EXPECT_TRUE(DialogText(message).contains("journal-0.log is damaged at byte")) << DialogText(message).toStdString();
    EXPECT_TRUE(DialogText(message).contains("-recover"));
    ASSERT_TRUE(PressButton(message, "Recover"));

    // Asked first, saying what recovery does.
    ASSERT_TRUE(WaitUntil([] { return FindDialog("Recover the Database") != nullptr; }));
    QDialog* confirm = FindDialog("Recover the Database");
    const QString question = DialogText(confirm);
    for (const char* says : {"keeps every record that can still be read", "moves the damaged files aside",
                             "nothing is deleted", "reports what was lost"})
        EXPECT_TRUE(question.contains(says)) << says << " in " << question.toStdString();
    ASSERT_TRUE(PressButton(confirm, "Yes"));

    // The server's own report, and how to start again.
    ASSERT_TRUE(WaitUntil([] { return FindDialog("Database Recovered") != nullptr; }, 60'000))
        << (FindDialog("Database Not Recovered") ? DialogText(FindDialog("Database Not Recovered")).toStdString()
                                                 : std::string("no answer"));
    const QString report = DialogText(FindDialog("Database Recovered"));
    EXPECT_TRUE(report.contains("journal-0.log: bytes")) << report.toStdString();
    EXPECT_TRUE(report.contains("could not be read"));
    EXPECT_TRUE(report.contains("start it again"));

    // The damaged journal is kept aside unchanged, and the folder is served again without the damaged record.
    const QStringList aside = QDir(QStringLiteral("data")).entryList({QStringLiteral("damaged-*")}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QStringLiteral("data/") + aside[0] + QStringLiteral("/journal-0.log"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    EXPECT_TRUE(QFile::exists(QStringLiteral("data/") + aside[0] + QStringLiteral("/report.txt")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("data/DAMAGED.txt")));
    ASSERT_TRUE(server.Restart(why)) << why;
    EXPECT_EQ(CountRecords(server.Uri()), kDocuments - 1);
    server.Stop(SIGTERM);
}

} // namespace
} // namespace kivora::testing
