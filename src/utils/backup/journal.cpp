/*
 * Keeps the plan of a swap as one database document with the fixed id "restore", and carries the
 * plan out. PlanSwap builds it from the incoming and current collections, WriteJournal stores it,
 * and ApplyJournal renames, drops and moves files by it. ApplyJournal removes the journal
 * collection last, so a run cut short leaves the plan for FindJournal to load and for another run
 * to finish. JournalDocument and ReadJournal are two halves of one format and must use the same
 * field names and types.
 */
#include "utils/backup/journal.h"

#include "utils/backup/files.h"

#include <QDirIterator>
#include <QFileInfo>

#include <chrono>
#include <set>

namespace kivora::backup::detail {
namespace {

// The field names are those ReadJournal looks up; backupName is stored as "backup". "started"
// takes the time of each write and is not read back into a Journal.
BsonPtr JournalDocument(const Journal& journal)
{
    BsonPtr doc = NewBson();
    bson_append_utf8(doc.get(), "_id", -1, "restore", -1);
    auto list = [&](const char* key, const std::vector<std::string>& names) {
        bson_t array;
        bson_append_array_begin(doc.get(), key, -1, &array);
        // BSON stores an array as a document whose keys are "0", "1", "2" and so on. The array
        // must be closed before anything more is appended to the parent.
        for (std::size_t i = 0; i < names.size(); ++i)
            bson_append_utf8(&array, std::to_string(i).c_str(), -1, names[i].c_str(), -1);
        bson_append_array_end(doc.get(), &array);
    };
    list("collections", journal.collections);
    list("drop", journal.drop);
    list("done", journal.done);
    bson_t safety;
    bson_append_array_begin(doc.get(), "safety", -1, &safety);
    for (std::size_t i = 0; i < journal.safety.size(); ++i) {
        const CollectionEntry& c = journal.safety[i];
        bson_t entry;
        bson_append_document_begin(&safety, std::to_string(i).c_str(), -1, &entry);
        bson_append_utf8(&entry, "name", -1, c.name.c_str(), -1);
        bson_append_int64(&entry, "count", -1, c.count);
        bson_append_utf8(&entry, "sha256", -1, c.sha256.c_str(), -1);
        bson_append_document_end(&safety, &entry);
    }
    bson_append_array_end(doc.get(), &safety);
    bson_append_utf8(doc.get(), "phase", -1, journal.phase.c_str(), -1);
    bson_append_utf8(doc.get(), "epoch", -1, journal.epoch.c_str(), -1);
    bson_append_utf8(doc.get(), "safetyBackup", -1, journal.safetyBackup.c_str(), -1);
    bson_append_utf8(doc.get(), "stamp", -1, journal.stamp.c_str(), -1);
    bson_append_utf8(doc.get(), "stagingFolder", -1, journal.stagingFolder.c_str(), -1);
    bson_append_utf8(doc.get(), "workingFolder", -1, journal.workingFolder.c_str(), -1);
    bson_append_utf8(doc.get(), "backup", -1, journal.backupName.c_str(), -1);
    bson_append_date_time(doc.get(), "started", -1,
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
    return doc;
}

// A field that is missing or of the wrong type leaves its member at the default instead of
// failing. Strings are copied into the Journal, because the document belongs to the cursor and
// goes away with it.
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
    list("done", journal.done);
    bson_iter_t it, child;
    if (bson_iter_init_find(&it, doc, "safety") && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &child)) {
        while (bson_iter_next(&child)) {
            bson_iter_t field;
            // An element that is not a document is skipped. Inside one, fields may come in any
            // order and unknown ones are ignored; the count may be stored as any numeric type.
            if (!BSON_ITER_HOLDS_DOCUMENT(&child) || !bson_iter_recurse(&child, &field))
                continue;
            CollectionEntry c;
            while (bson_iter_next(&field)) {
                const std::string_view key = bson_iter_key(&field);
                if (key == "name" && BSON_ITER_HOLDS_UTF8(&field))
                    c.name = bson_iter_utf8(&field, nullptr);
                else if (key == "count" && BSON_ITER_HOLDS_NUMBER(&field))
                    c.count = bson_iter_as_int64(&field);
                else if (key == "sha256" && BSON_ITER_HOLDS_UTF8(&field))
                    c.sha256 = bson_iter_utf8(&field, nullptr);
            }
            journal.safety.push_back(std::move(c));
        }
    }
    journal.phase = text("phase");
    journal.epoch = text("epoch");
    journal.safetyBackup = text("safetyBackup");
    journal.stamp = text("stamp");
    journal.stagingFolder = text("stagingFolder");
    journal.workingFolder = text("workingFolder");
    journal.backupName = text("backup");
    return journal;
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
    // The cursor also returns false when the query fails. Without this check, a lost connection
    // would look like "no journal" and an unfinished swap would be passed over.
    if (mongoc_cursor_error(cursor.get(), &error))
        return std::unexpected(ToError(error));
    return found;
}

Status MoveFilesIn(const Journal& journal)
{
    // The staging folder is removed as the last step below, so its absence means an earlier run
    // got through, or that there were no files to move.
    if (journal.stagingFolder.empty() || !QDir(Q(journal.stagingFolder)).exists())
        return Ok();
    const QDir staging(Q(journal.stagingFolder));
    const QDir working(Q(journal.workingFolder));
    // The path relative to the staging folder keeps its "uploads/" part, so "uploads/a/1.jpg"
    // lands at the same place under the working folder. Files already moved are no longer found
    // here, so a repeated run handles just the remaining ones.
    QDirIterator it(staging.filePath(QStringLiteral("uploads")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString relative = staging.relativeFilePath(from);
        const QString to = working.filePath(relative);
        QDir().mkpath(QFileInfo(to).absolutePath());
        // QFile::rename refuses to overwrite, so the old picture has to go first. If the run stops
        // between the two calls, the staged copy is still there for the next one.
        QFile::remove(to);
        if (!QFile::rename(from, to))
            return std::unexpected(Fail(archive::kIo, "Cannot put back the picture " + relative.toStdString()));
    }
    const QString stagedSequence = staging.filePath(kSequenceName);
    if (QFile::exists(stagedSequence)) {
        const QString currentPath = working.filePath(kSequenceName);
        auto staged = ReadSequenceNumber(stagedSequence);
        auto current = ReadSequenceNumber(currentPath);
        // The larger number wins, so account numbers already given out are not used again. Staged
        // "0120" replaces "0099" but not "0150". A missing current file reads as empty, which is
        // below any number but zero, and one that cannot be read is replaced too.
        if (staged && !staged->empty() && (!current || NumberBelow(*current, *staged))) {
            QFile in(stagedSequence);
            if (!in.open(QIODevice::ReadOnly))
                return std::unexpected(Fail(archive::kIo, "Cannot read the restored sequence file"));
            if (auto status = WriteAtomically(currentPath, in.readAll()); !status)
                return status;
        }
        QFile::remove(stagedSequence);
    }
    // Comes after every move and the sequence file, since it deletes whatever is still staged.
    QDir(Q(journal.stagingFolder)).removeRecursively();
    return Ok();
}

Status ApplyJournal(const Target& target, const Journal& journal)
{
    auto staged = ListCollections(target, true);
    if (!staged)
        return std::unexpected(staged.error());
    // The names as they stood before the first rename. They tell which collections are still
    // waiting under their staging name.
    std::set<std::string> present;
    for (const auto& info : *staged)
        present.insert(info.name);
    int n = 0;
    for (const std::string& name : journal.collections) {
        // Counted before the skip below, so "swap:2" is the third name in the journal even when
        // the first two were renamed in an earlier run.
        if (auto status = Fault("swap:" + std::to_string(n++)); !status)
            return status;
        if (!present.contains(kStagingPrefix + name))
            continue; // renamed in an earlier attempt
        if (auto status = Rename(target, kStagingPrefix + name, name); !status)
            return status;
    }
    // Starts only after all renames have succeeded. A repeated run goes through the whole list
    // again; the journal's done list is not consulted here.
    for (const std::string& name : journal.drop) {
        if (auto status = Drop(target, name); !status)
            return status;
    }
    if (auto status = MoveFilesIn(journal); !status)
        return status;
    // The journal must go last. Dropped any earlier, a stop before the files were in would leave
    // nothing to say that work remained.
    return Drop(target, kJournalCollection);
}

// Fills only the collections and drop lists; the other members are left for the caller. Incoming A
// with current A, B and logs gives collections A and logs, and drop B.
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
            // The backup brought no logs, so an empty staged collection is made for the current
            // entries to go into. Naming it in the journal has it renamed in like the others.
            if (auto status = CreateCollection(target, kStagingPrefix + c.name, nullptr); !status)
                return std::unexpected(status.error());
            journal.collections.push_back(c.name);
        } else {
            journal.drop.push_back(c.name);
        }
    }
    Batch kept(target, std::string(kStagingPrefix) + "logs", true);
    auto status = EachDocument(target, "logs", [&](const bson_t* doc) { return kept.Add(bson_get_data(doc), doc->len); });
    // Flush sends what is still held after the last Add, and runs only if the pass over the logs
    // succeeded. Inserted is read after it, or the final entries would not be counted.
    if (status)
        status = kept.Flush();
    if (!status)
        return std::unexpected(status.error());
    keptLogs = kept.Inserted();
    return journal;
}

Status WriteJournal(const Target& target, const Journal& journal)
{
    CollectionPtr coll = target.Collection(kJournalCollection);
    BsonPtr doc = JournalDocument(journal);
    BsonPtr filter(BCON_NEW("_id", BCON_UTF8("restore")));
    // With upsert, the first write inserts the document and later ones replace it whole. That
    // includes the done list: a Journal loaded before a MarkDone call would wipe out the name it
    // added.
    BsonPtr options(BCON_NEW("upsert", BCON_BOOL(true)));
    bson_error_t error;
    if (!mongoc_collection_replace_one(coll.get(), filter.get(), doc.get(), options.get(), nullptr, &error))
        return std::unexpected(ToError(error));
    return Ok();
}

Status MarkDone(const Target& target, const std::string& name)
{
    CollectionPtr coll = target.Collection(kJournalCollection);
    BsonPtr filter(BCON_NEW("_id", BCON_UTF8("restore")));
    // $addToSet adds the name only when it is absent, so marking the same collection twice leaves
    // one entry. There is no upsert here: without a journal nothing is created, and the call still
    // succeeds.
    BsonPtr update(BCON_NEW("$addToSet", "{", "done", BCON_UTF8(name.c_str()), "}"));
    bson_error_t error;
    if (!mongoc_collection_update_one(coll.get(), filter.get(), update.get(), nullptr, nullptr, &error))
        return std::unexpected(ToError(error));
    return Ok();
}

} // namespace kivora::backup::detail
