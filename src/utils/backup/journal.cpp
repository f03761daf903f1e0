#include "utils/backup/journal.h"

#include "utils/backup/files.h"

#include <QDirIterator>
#include <QFileInfo>

#include <chrono>
#include <set>

namespace kivora::backup {
namespace detail {
namespace {

BsonPtr JournalDocument(const Journal& journal)
{
    BsonPtr doc = NewBson();
    bson_append_utf8(doc.get(), "_id", -1, "restore", -1);
    auto list = [&](const char* key, const std::vector<std::string>& names) {
        bson_t array;
        bson_append_array_begin(doc.get(), key, -1, &array);
        for (std::size_t i = 0; i < names.size(); ++i)
            bson_append_utf8(&array, std::to_string(i).c_str(), -1, names[i].c_str(), -1);
        bson_append_array_end(doc.get(), &array);
    };
    list("collections", journal.collections);
    list("drop", journal.drop);
    bson_append_utf8(doc.get(), "stagingFolder", -1, journal.stagingFolder.c_str(), -1);
    bson_append_utf8(doc.get(), "workingFolder", -1, journal.workingFolder.c_str(), -1);
    bson_append_utf8(doc.get(), "backup", -1, journal.backupName.c_str(), -1);
    bson_append_date_time(doc.get(), "started", -1,
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
    return doc;
}

std::optional<Journal> ReadJournal(const bson_t* doc)
{
    Journal journal;
    auto list = [&](const char* key, std::vector<std::string>& names) {
        bson_iter_t it, child;
        if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &child)) {
            while (bson_iter_next(&child)) {
                if (BSON_ITER_HOLDS_UTF8(&child))
                    names.emplace_back(bson_iter_utf8(&child, nullptr));
            }
        }
    };
    auto text = [&](const char* key) -> std::string {
        bson_iter_t it;
        return bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_UTF8(&it) ? bson_iter_utf8(&it, nullptr) : "";
    };
    list("collections", journal.collections);
    list("drop", journal.drop);
    journal.stagingFolder = text("stagingFolder");
    journal.workingFolder = text("workingFolder");
    journal.backupName = text("backup");
    return journal;
}

// The files of a restore go in after the collections: pictures replace their namesakes, the
// sequence keeps the larger number. Every step can be done again.
Status MoveFilesIn(const Journal& journal)
{
    if (journal.stagingFolder.empty() || !QDir(Q(journal.stagingFolder)).exists())
        return Ok();
    const QDir staging(Q(journal.stagingFolder));
    const QDir working(Q(journal.workingFolder));
    QDirIterator it(staging.filePath(QStringLiteral("uploads")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString relative = staging.relativeFilePath(from);
        const QString to = working.filePath(relative);
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::remove(to);
        if (!QFile::rename(from, to))
            return std::unexpected(Fail(archive::kIo, "Cannot put back the picture " + relative.toStdString()));
    }
    const QString stagedSequence = staging.filePath(kSequenceName);
    if (QFile::exists(stagedSequence)) {
        const QString currentPath = working.filePath(kSequenceName);
        auto staged = ReadSequenceNumber(stagedSequence);
        auto current = ReadSequenceNumber(currentPath);
        if (staged && !staged->empty() && (!current || NumberBelow(*current, *staged))) {
            QFile in(stagedSequence);
            if (!in.open(QIODevice::ReadOnly))
                return std::unexpected(Fail(archive::kIo, "Cannot read the restored sequence file"));
            if (auto status = WriteAtomically(currentPath, in.readAll()); !status)
                return status;
        }
        QFile::remove(stagedSequence);
    }
    QDir(Q(journal.stagingFolder)).removeRecursively();
    return Ok();
}

} // namespace

Result<std::optional<Journal>> FindJournal(const Target& target)
{
    std::optional<Journal> found;
    CollectionPtr coll = target.Collection(kJournalCollection);
    BsonPtr filter(BCON_NEW("_id", BCON_UTF8("restore")));
    CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), nullptr, nullptr));
    const bson_t* doc = nullptr;
    if (mongoc_cursor_next(cursor.get(), &doc))
        found = ReadJournal(doc);
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error))
        return std::unexpected(ToError(error));
    return found;
}

Status ApplyJournal(const Target& target, const Journal& journal)
{
    auto staged = ListCollections(target, true);
    if (!staged)
        return std::unexpected(staged.error());
    std::set<std::string> present;
    for (const auto& info : *staged)
        present.insert(info.name);
    int n = 0;
    for (const std::string& name : journal.collections) {
        if (auto status = Fault("swap:" + std::to_string(n++)); !status)
            return status;
        if (!present.contains(kStagingPrefix + name))
            continue; // renamed in an earlier attempt
        if (auto status = Rename(target, kStagingPrefix + name, name); !status)
            return status;
    }
    for (const std::string& name : journal.drop) {
        if (auto status = Drop(target, name); !status)
            return status;
    }
    if (auto status = MoveFilesIn(journal); !status)
        return status;
    return Drop(target, kJournalCollection);
}

Result<Journal> PlanSwap(const Target& target, const std::vector<CollectionEntry>& incoming,
                         const std::vector<CollectionEntry>& current, std::int64_t& keptLogs)
{
    Journal journal;
    std::set<std::string> restored;
    for (const auto& c : incoming) {
        journal.collections.push_back(c.name);
        restored.insert(c.name);
    }
    for (const auto& c : current) {
        if (restored.contains(c.name))
            continue;
        if (c.name == "logs") {
            if (auto status = CreateCollection(target, kStagingPrefix + c.name, nullptr); !status)
                return std::unexpected(status.error());
            journal.collections.push_back(c.name);
        } else {
            journal.drop.push_back(c.name);
        }
    }
    Batch kept(target, std::string(kStagingPrefix) + "logs", true);
    auto status = EachDocument(target, "logs", [&](const bson_t* doc) { return kept.Add(bson_get_data(doc), doc->len); });
    if (status)
        status = kept.Flush();
    if (!status)
        return std::unexpected(status.error());
    keptLogs = kept.Inserted();
    return journal;
}

Status WriteJournal(const Target& target, const Journal& journal)
{
    if (auto status = Drop(target, kJournalCollection); !status)
        return status;
    CollectionPtr coll = target.Collection(kJournalCollection);
    BsonPtr doc = JournalDocument(journal);
    bson_error_t error;
    if (!mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &error))
        return std::unexpected(ToError(error));
    return Ok();
}

} // namespace detail

using namespace detail;

Result<bool> FinishUnfinishedRestore(const std::string& workingFolder)
{
    auto target = Ours();
    if (!target)
        return std::unexpected(target.error());
    auto journal = FindJournal(*target);
    if (!journal)
        return std::unexpected(journal.error());
    if (*journal) {
        if (auto status = ApplyJournal(*target, **journal); !status)
            return std::unexpected(status.error());
        Log("", "Backup Restore", "Unfinished restore from " + (*journal)->backupName + " finished at start", true);
        return true;
    }
    // No journal: a restore stopped before its swap. Its staging goes; the books were never touched.
    auto staged = ListCollections(*target, true);
    if (!staged)
        return std::unexpected(staged.error());
    const QString stagingFolder = QDir(Q(workingFolder)).filePath(kStagingFolder);
    const bool leftovers = !staged->empty() || QDir(stagingFolder).exists();
    if (auto status = DropStaging(*target); !status)
        return std::unexpected(status.error());
    QDir(stagingFolder).removeRecursively();
    return leftovers;
}

} // namespace kivora::backup
