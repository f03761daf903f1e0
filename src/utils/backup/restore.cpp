/*
 * Replaces the database's books with those of a backup, in an order that leaves them untouched
 * until the last stage. Restore checks the file, takes the hold that stops the other desks, backs
 * up the current books, loads the backup into staging collections and a staging folder, and then
 * applies the swap. A journal in the database records the phase. Before the swap phase is written,
 * a failure undoes the staging and releases the hold; after it, a failure leaves both in place so
 * that the restore can be finished. The hold is checked again and again on the way, since losing
 * it means other desks may write.
 */
#include "utils/backup/files.h"
#include "utils/backup/journal.h"
#include "utils/backup/manifest.h"
#include "utils/backup/reader.h"
#include "utils/backup/swap.h"
#include "utils/backup/verify.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace kivora::backup {
namespace {

using namespace detail;

std::string Joined(const std::vector<std::string>& problems)
{
    std::string text;
    for (const std::string& problem : problems)
        text += (text.empty() ? "" : " ") + problem;
    return text;
}

// Reads the whole file once first: a damaged backup changes nothing.
Result<Manifest> CheckFirst(const std::string& path, const RestoreOptions& options)
{
    // Verify's own step text is replaced by one fixed text, while its counts pass through. The
    // callback's answer goes back to Verify, so the user can cancel here.
    auto report = Verify(path, options.passphrase, [&](const Step& step) {
        return Report(options.progress, "Checking the backup", step.done, step.total);
    });
    if (!report)
        return std::unexpected(report.error());
    // A file that cannot be read keeps the error Verify gave. One that was read but does not add
    // up becomes a single mismatch listing all the problems.
    if (!report->ok())
        return std::unexpected(Fail(kMismatch, Joined(report->problems)));
    return report->manifest;
}

// Backs up the books about to be replaced.
Result<BackupResult> BackUpCurrentBooks(const RestoreOptions& options)
{
    BackupOptions safety;
    safety.folder = options.safetyFolder.empty()
                        ? QDir(Q(options.workingFolder)).filePath(QStringLiteral("backups")).toStdString()
                        : options.safetyFolder;
    // The passphrase of the backup being restored also goes to the backup of the current books.
    // Restore relies on this when it reads that file back with HashesOf.
    safety.passphrase = options.passphrase;
    safety.workingFolder = options.workingFolder;
    safety.suffix = kBeforeRestoreSuffix;
    safety.user = options.user;
    safety.progress = [&](const Step& step) {
        return Report(options.progress, "Backing up the current books first", step.done, step.total);
    };
    auto saved = Backup(safety);
    // The original code is kept and only the text changed, so a cancelled backup is still seen as
    // a cancel by Restore and is not logged as a failure.
    if (!saved)
        return std::unexpected(
            Fail(saved.error().code, "The current books could not be backed up first: " + saved.error().message));
    return saved;
}

// Every desk is told before anything changes, and given the time to see it and to finish a write it had
// begun: one look of theirs and the longest write.
Status LetTheDesksSettle(const restore::Hold& hold, const RestoreOptions& options)
{
    const auto settle = restore::Timings().settle;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Checked on each turn, the last one included, so a hold lost during the wait is not
        // missed.
        if (auto held = hold.Check(); !held)
            return held;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= settle)
            return Ok();
        if (!Report(options.progress, "Waiting for the other desks to stop",
                    std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), settle.count()))
            return std::unexpected(Cancelled());
        // Sleeps at most 100 ms so that a cancel is noticed soon, and less near the end: with 30
        // ms left it sleeps 30.
        std::this_thread::sleep_for(
            std::min<std::chrono::nanoseconds>(settle - waited, std::chrono::milliseconds(100)));
    }
}

// What loading a backup into staging shares between its steps.
struct Staging
{
    // The four references point to objects owned by Restore or its caller, which must outlive the
    // staging.
    const Target& target;
    const restore::Hold& hold;
    const Manifest& manifest;
    const RestoreOptions& options;
    QString folder; // for the pictures and the sequence file
    // StageMetadata fills both maps. The options are used when the collection is created, the
    // indexes only after all documents are in.
    std::map<std::string, std::vector<BsonPtr>> indexes;
    std::map<std::string, BsonPtr> collectionOptions;
    // Documents counted across all collections, for progress.
    std::int64_t done = 0, total = 0;
};

// Only remembers what the metadata says; nothing is created here. StageCollection looks the
// options up when it runs, so they take effect only if this entry comes before the collection's
// documents in the file.
Status StageMetadata(Staging& s, Entry& entry, const std::string& collection)
{
    auto text = ReadSmall(entry, kMaxMetadataBytes);
    if (!text)
        return std::unexpected(text.error());
    bson_error_t error;
    BsonPtr parsed(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text->data()),
                                      static_cast<ssize_t>(text->size()), &error));
    if (!parsed)
        return std::unexpected(archive::Damaged("the indexes of " + collection + " cannot be read"));
    bson_iter_t it, child;
    // Metadata without an index array is no error: the collection simply gets no indexes from it.
    if (bson_iter_init_find(&it, parsed.get(), "indexes") && BSON_ITER_HOLDS_ARRAY(&it) &&
        bson_iter_recurse(&it, &child)) {
        while (bson_iter_next(&child)) {
            if (!BSON_ITER_HOLDS_DOCUMENT(&child))
                continue;
            std::uint32_t len = 0;
            const std::uint8_t* data = nullptr;
            bson_iter_document(&child, &len, &data);
            // The data pointer leads into the parsed document, which is freed on return, so a copy
            // of its own is kept.
            s.indexes[collection].emplace_back(bson_new_from_data(data, len));
        }
    }
    if (bson_iter_init_find(&it, parsed.get(), "options") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
        std::uint32_t len = 0;
        const std::uint8_t* data = nullptr;
        bson_iter_document(&it, &len, &data);
        // Copied for the same reason as the indexes.
        s.collectionOptions[collection].reset(bson_new_from_data(data, len));
    }
    return Ok();
}

Status StageCollection(Staging& s, Entry& entry, const std::string& collection)
{
    const std::string staged = kStagingPrefix + collection;
    const auto opts = s.collectionOptions.find(collection);
    // An empty options document is treated like none at all.
    const bool hasOptions = opts != s.collectionOptions.end() && !bson_empty(opts->second.get());
    if (auto status = CreateCollection(s.target, staged, hasOptions ? opts->second.get() : nullptr); !status)
        return status;
    Batch batch(s.target, staged);
    auto status = EachRawDocument(entry, [&](std::string_view raw) -> Status {
        // The count runs on from one collection to the next: after 300 documents in the first, the
        // first check falls on the 200th of the second. Checking at each document would be costly,
        // and at each entry too rare for a large collection.
        if (++s.done % 500 == 0) {
            if (auto held = s.hold.Check(); !held)
                return held;
            if (!Report(s.options.progress, "Restoring " + collection, s.done, s.total))
                return std::unexpected(Cancelled());
        }
        return batch.Add(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    });
    if (!status)
        return status;
    // Reached only when the whole entry was split without error; documents still waiting in the
    // batch are written now.
    if (auto st = batch.Flush(); !st)
        return st;
    return Fault("stage:" + collection);
}

Status StageFile(Staging& s, Entry& entry)
{
    const QString to = QDir(s.folder).filePath(Q(entry.Path()));
    // The result is not looked at, because a folder that could not be made shows up when the file
    // is opened.
    QDir().mkpath(QFileInfo(to).absolutePath());
    // Until the commit nothing appears under the final name, so an early return leaves no
    // half-written picture in the staging folder.
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        return std::unexpected(Fail(archive::kIo, "Cannot write " + to.toStdString()));
    std::vector<char> buffer(kPiece);
    for (;;) {
        auto n = entry.Read(buffer.data(), buffer.size());
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            break;
        if (out.write(buffer.data(), static_cast<qint64>(*n)) != static_cast<qint64>(*n))
            return std::unexpected(Fail(archive::kIo, "Cannot write " + to.toStdString()));
    }
    if (!Sync(out) || !out.commit())
        return std::unexpected(Fail(archive::kIo, "Cannot write " + to.toStdString()));
    return Ok();
}

Status StageEntry(Staging& s, Entry& entry)
{
    const std::string entryPath = entry.Path();
    auto bson = CollectionPath(entryPath, ".bson");
    // Both forms are tried, and the database part must match the manifest's. An entry that fits
    // nothing here is passed over, but the walk still reads and hashes it, so CompareEntries can
    // judge it later.
    auto meta = CollectionPath(entryPath, ".metadata.json");
    if (meta && meta->first == s.manifest.database)
        return StageMetadata(s, entry, meta->second);
    if (bson && bson->first == s.manifest.database)
        return StageCollection(s, entry, bson->second);
    if (IsPicturePath(entryPath) || entryPath == kSequenceName)
        return StageFile(s, entry);
    return Ok();
}

// Loads the backup into staging collections and the staging folder, then checks what the server holds.
Status StageBackup(Staging& s, const std::string& path)
{
    // Leftovers of an earlier attempt go first, in the database and in the folder, or they would
    // mix with this backup's data.
    if (auto status = DropStaging(s.target); !status)
        return status;
    QDir(s.folder).removeRecursively();
    if (!QDir().mkpath(s.folder))
        return std::unexpected(Fail(archive::kIo, "Cannot make " + s.folder.toStdString()));
    for (const auto& c : s.manifest.collections)
        s.total += c.count;
    // No progress goes to the walk because StageCollection reports by documents. The hold is
    // checked at each entry as well, which covers pictures and small collections that never reach
    // the count of 500.
    auto walked = WalkBackup(path, s.options.passphrase, {}, [&](Entry& entry) -> Status {
        if (auto held = s.hold.Check(); !held)
            return held;
        return StageEntry(s, entry);
    });
    if (!walked)
        return std::unexpected(walked.error());
    // The file is read a second time to stage it: what was staged must be what was checked.
    auto manifest = ManifestOf(*walked);
    if (!manifest)
        return std::unexpected(manifest.error());
    std::vector<std::string> problems;
    CompareEntries(*manifest, *walked, problems);
    // Two tests, since either alone misses a case: a damaged file fails the comparison with its
    // own manifest, while another intact backup put under the same name passes that and fails
    // here. Comparing the JSON covers each field that ToJson writes.
    if (!problems.empty() || ToJson(*manifest) != ToJson(s.manifest))
        return std::unexpected(Fail(kMismatch, "The backup file changed while it was being restored."));
    for (const auto& c : s.manifest.collections) {
        // Indexes are built after loading, over the complete collection. The lookup by name yields
        // an empty list for a collection whose metadata brought none.
        if (auto status = CreateIndexes(s.target, kStagingPrefix + c.name, s.indexes[c.name]); !status)
            return status;
    }
    if (!Report(s.options.progress, "Checking the restored records", s.total, s.total))
        return std::unexpected(Cancelled());
    if (auto status = CheckStaged(s.target, s.manifest.collections); !status)
        return status;
    return Fault("staged");
}

// Every staged copy is there just before the swap: one that vanished stops the restore here.
Status AllStaged(const Target& target, const Journal& journal)
{
    auto staged = ListCollections(target, true);
    if (!staged)
        return std::unexpected(staged.error());
    // The names here are those of the swap plan, not of the manifest, and are compared with the
    // staging prefix in front.
    for (const std::string& name : journal.collections) {
        if (std::none_of(staged->begin(), staged->end(),
                         [&](const CollectionInfo& info) { return info.name == kStagingPrefix + name; }))
            return std::unexpected(Fail(kMismatch, "The restore stopped before it changed the books: the restored "
                                                   "copy of collection " +
                                                       Quote(name) + " is gone from the database."));
    }
    return Ok();
}

} // namespace

Result<std::vector<CollectionEntry>> CurrentContents()
{
    auto target = Ours();
    if (!target)
        return std::unexpected(target.error());
    return Contents(*target);
}

// Failures leave by one of three ways, each doing more than the one before: fail only logs, stop
// also releases the hold, and cleanUp first clears the staging. Which one is right depends on how
// far the restore has come, so a new step must use the one that fits its place.
Result<RestoreResult> Restore(const std::string& path, const RestoreOptions& options)
{
    const std::string fileName = QFileInfo(Q(path)).fileName().toStdString();
    auto fail = [&](Error error) -> Result<RestoreResult> {
        // A cancel is the user's own choice and is not logged as a failure.
        if (error.code != archive::kCancelled)
            Log(options.user, "Backup Restore", "Restore from " + fileName + " failed: " + error.message, false);
        return std::unexpected(std::move(error));
    };
    // A marker already there belongs to a restore in progress. Failing to read it also stops here,
    // since it is then unknown whether one is running.
    if (auto marker = restore::Read(); !marker)
        return fail(marker.error());
    else if (*marker)
        return fail(restore::InProgress(**marker));
    // A restore left unfinished from this working folder is settled before a new one begins.
    if (auto finished = FinishUnfinishedRestore(options.workingFolder); !finished)
        return fail(finished.error());
    // Comes before the hold is taken, so a bad file or a wrong passphrase is refused without
    // stopping the other desks.
    auto manifest = CheckFirst(path, options);
    if (!manifest)
        return fail(manifest.error());
    auto target = Ours();
    if (!target)
        return fail(target.error());

    // From the marker on, no other desk writes, backs up or clears anything away.
    auto taken = restore::Hold::Take(options.user);
    if (!taken)
        return fail(taken.error());
    restore::Hold& hold = **taken;
    // The result of the release is dropped on purpose: the caller needs the error that caused the
    // stop.
    auto stop = [&](Error error) -> Result<RestoreResult> {
        auto failed = fail(std::move(error));
        (void)hold.Release();
        return failed;
    };
    if (auto status = Fault("marked"); !status)
        return stop(status.error());
    if (auto status = LetTheDesksSettle(hold, options); !status)
        return stop(status.error());

    // Read only after the wait, because a desk may have finished a write during it. Both the
    // decision to back up and the swap plan rest on this list.
    auto current = Contents(*target);
    if (!current)
        return stop(current.error());
    RestoreResult result;
    result.manifest = *manifest;
    Journal journal;
    std::optional<DocumentHashes> safetyHashes;
    // With no documents in the database there is nothing to lose, so neither consent nor a backup
    // is needed, and safetyHashes stays empty.
    if (HoldsDocuments(*current)) {
        if (!options.replaceExisting)
            return stop(Fail(kNotEmpty, "The database already holds records: " + Listing(*current) +
                                            ". The backup was made " + manifest->createdLocal +
                                            ": work done since then would be replaced by the backup's."));
        auto saved = BackUpCurrentBooks(options);
        if (!saved)
            return stop(saved.error());
        result.safetyBackup = saved->path;
        journal.safety = saved->manifest.collections;
        // The hashes are taken from the saved file, so they stand for what the backup really
        // holds.
        safetyHashes = HashesOf(saved->path, options.passphrase);
    }

    // The journal goes in before anything is staged: whoever comes upon this restore knows what it is.
    const QDir working(Q(options.workingFolder));
    // The empty values are the two maps, filled during the walk, and the two counters.
    Staging staging{*target, hold, *manifest, options, QDir(working.absolutePath()).filePath(kStagingFolder),
                    {}, {}, 0, 0};
    // In this phase the lists of collections to swap and to drop are still empty; they are filled
    // in once the plan is known.
    journal.phase = "staging";
    journal.epoch = hold.marker().epoch;
    journal.safetyBackup = result.safetyBackup;
    journal.stamp = Stamp();
    journal.stagingFolder = staging.folder.toStdString();
    journal.workingFolder = working.absolutePath().toStdString();
    journal.backupName = fileName;
    if (auto status = WriteJournal(*target, journal); !status)
        return stop(status.error());
    // The journal is dropped only when the staging was cleared. If clearing fails, it stays behind
    // to tell where the remains are.
    auto cleanUp = [&](Error error) {
        if (ClearStaging(*target, staging.folder))
            (void)Drop(*target, kJournalCollection);
        return stop(std::move(error));
    };
    if (auto status = StageBackup(staging, path); !status)
        return cleanUp(status.error());
    // Also sets the count of later log entries to keep, which is added to further down.
    auto plan = PlanSwap(*target, manifest->collections, *current, result.keptLogs);
    if (!plan)
        return cleanUp(plan.error());
    if (auto status = AllStaged(*target, *plan); !status)
        return cleanUp(status.error());
    journal.collections = plan->collections;
    journal.drop = plan->drop;
    journal.phase = "swap";
    // The last check while everything can still be undone.
    if (auto held = hold.Check(); !held)
        return cleanUp(held.error());
    // This write is the turning point: the journal now holds the full plan under the phase "swap".
    // If the write itself fails, the staging is cleared as before.
    if (auto status = WriteJournal(*target, journal); !status)
        return cleanUp(status.error());

    // From here on the restore goes forward. Cut off, it keeps every desk locked until an administrator
    // finishes it: the marker stays, its heartbeat stops.
    Swap swap{*target, journal, hold, safetyHashes ? &*safetyHashes : nullptr, {}, 0};
    // Uses fail, not stop or cleanUp: the hold must not be released and the staged copies must
    // stay, since finishing the restore needs them.
    if (auto status = ApplyRestoreJournal(swap); !status)
        return fail(Fail(status.error().code,
                         status.error().message +
                             " The restore was cut off half-way: every desk stays locked until an administrator "
                             "finishes it, from the lock on any desk."));
    // Entries the swap itself came upon are added to those counted by the plan: 12 and 3 would be
    // logged as 15.
    result.keptLogs += swap.lateLogs;
    result.keptAside = swap.kept;
    std::string entry = "Restored from " + fileName + " (" + manifest->createdLocal + ")" +
                        (result.keptLogs ? ", " + std::to_string(result.keptLogs) + " later log entries kept" : "");
    for (const std::string& line : result.keptAside)
        entry += "; " + line;
    if (auto released = hold.Release(); !released)
        return fail(released.error());
    // Success is logged only once the hold is released and the other desks can work again.
    Log(options.user, "Backup Restore", entry, true);
    // The hook is optional. It runs last, when the result is complete.
    if (AfterRestore())
        AfterRestore()(result);
    return result;
}

} // namespace kivora::backup
