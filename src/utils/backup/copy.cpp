/*
 * Copies our database to another server by loading staging collections there, checking them, and
 * swapping them in through a journal. CopyTo sets the order: checks that can refuse, a backup of
 * the far side's books, completion of any journal found there, then staging and swap. The entries
 * StageCopy returns carry counts and hashes taken while reading our side, and both the swap plan
 * and the final check work from them. Until the new journal is written a failure drops the
 * staging; afterwards it is left for the journal.
 */
#include "utils/backup/journal.h"
#include "utils/backup/writer.h"

#include <QFileInfo>

#include <cctype>

#include <set>
#include <vector>

namespace kivora::backup {
namespace {

using namespace detail;

// Count, size and hash come from the bytes read at the source, not from what the far side stored,
// so comparing the two can show a loss. `done` runs on across collections.
Result<CollectionEntry> StageCollection(const Target& source, const Target& target, const CollectionInfo& info,
                                        const CopyOptions& options, std::int64_t& done, std::int64_t total)
{
    const std::string staged = kStagingPrefix + info.name;
    const bool hasOptions = info.options && !bson_empty(info.options.get());
    if (auto status = CreateCollection(target, staged, hasOptions ? info.options.get() : nullptr); !status)
        return std::unexpected(status.error());
    CollectionEntry entry{info.name, 0, {}, 0};
    archive::Sha256 sha;
    Batch batch(target, staged);
    auto status = EachDocument(source, info.name, [&](const bson_t* doc) -> Status {
        // One hash runs over all documents end to end, so it depends on their order as well as
        // their content.
        sha.Add({reinterpret_cast<const char*>(bson_get_data(doc)), doc->len});
        entry.bytes += doc->len;
        ++entry.count;
        // Reports at every 500th document of the whole copy: after a collection of 300, the first
        // report comes at the 200th document of the next. A cancel is noticed only at these
        // points.
        if (++done % 500 == 0 && !Report(options.progress, "Copying " + info.name, done, total))
            return std::unexpected(Cancelled());
        return batch.Add(bson_get_data(doc), doc->len);
    });
    // Sends the last, partly filled batch; skipped after an error or a cancel.
    if (status)
        status = batch.Flush();
    if (!status)
        return std::unexpected(status.error());
    entry.sha256 = sha.HexDigest();
    // Indexes are built once the documents are in, so the load does not have to maintain them.
    auto indexes = Indexes(source, info.name);
    if (!indexes)
        return std::unexpected(indexes.error());
    if (auto s = CreateIndexes(target, staged, *indexes); !s)
        return std::unexpected(s.error());
    return entry;
}

// Every collection of ours into staging collections on the far side, checked there.
Result<std::vector<CollectionEntry>> StageCopy(const Target& source, const Target& target,
                                               const std::vector<CollectionInfo>& collections,
                                               const CopyOptions& options)
{
    // The total serves progress only, so a collection that cannot be counted adds 0 instead of
    // stopping the copy.
    std::int64_t total = 0, done = 0;
    for (const auto& info : collections)
        total += Count(source, info.name).value_or(0);
    // Staging names are fixed per collection, so leftovers of an earlier attempt must go before
    // they are used again.
    if (auto status = DropStaging(target); !status)
        return std::unexpected(status.error());
    std::vector<CollectionEntry> sent;
    for (const CollectionInfo& info : collections) {
        auto entry = StageCollection(source, target, info, options, done, total);
        if (!entry)
            return std::unexpected(entry.error());
        sent.push_back(*entry);
    }
    // The last chance to cancel: neither the check below nor the swap is given the progress
    // callback.
    if (!Report(options.progress, "Checking the copy", total, total))
        return std::unexpected(Cancelled());
    if (auto status = CheckStaged(target, sent); !status)
        return std::unexpected(status.error());
    return sent;
}

// The far side's database name as part of a file name.
std::string NamePart(const std::string& database)
{
    // Replaces whatever could upset a file name: "books.old/a" gives "books_old_a". The cast is
    // needed because isalnum is undefined for negative char values.
    std::string part;
    for (char ch : database)
        part += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_') ? ch : '_';
    return part;
}

Result<BackupResult> BackUpFarSide(const Target& target, const CopyOptions& options)
{
    BackupOptions safety;
    safety.folder = options.safetyFolder;
    safety.passphrase = options.passphrase;
    safety.workingFolder.clear(); // its collections; the pictures there are not ours to read
    safety.suffix = kBeforeCopySuffix + NamePart(target.database());
    safety.user = options.user;
    safety.progress = [&](const Step& step) {
        return Report(options.progress, "Backing up the books there first", step.done, step.total);
    };
    return BackupFrom(target, safety);
}

// What is now there under the real names, checked once more; the log also holds the entries kept.
Result<std::vector<CollectionEntry>> CheckCopied(const Target& target, const std::vector<CollectionEntry>& sent,
                                                 std::int64_t keptLogs, const std::string& where)
{
    std::vector<CollectionEntry> checked;
    for (const CollectionEntry& want : sent) {
        auto got = Digest(target, want.name, want.name);
        if (!got)
            return std::unexpected(got.error());
        // Kept entries change the hash of the log, so only its count can be checked: 120 sent and
        // 30 kept must give 150. Every other collection, and a log with nothing kept, must match
        // in both count and hash.
        const bool merged = want.name == "logs" && keptLogs > 0;
        if (merged ? got->count != want.count + keptLogs : got->count != want.count || got->sha256 != want.sha256)
            return std::unexpected(Fail(kMismatch, "Collection " + Quote(want.name) + " differs on " + where + "."));
        checked.push_back(*got);
    }
    return checked;
}

} // namespace

Result<CopyResult> CopyTo(const CopyOptions& options)
{
    const std::string where = Hosts(options.uri);
    // A cancel is passed on without a log entry; other errors are logged as a failed copy.
    auto fail = [&](Error error) -> Result<CopyResult> {
        if (error.code != archive::kCancelled)
            Log(options.user, "Database Copy", "Copy to " + where + " failed: " + error.message, false);
        return std::unexpected(std::move(error));
    };
    auto source = Ours();
    if (!source)
        return fail(source.error());
    auto target = Other(options.uri);
    if (!target)
        return fail(target.error());
    CopyResult result;
    result.database = target->database();

    // Everything that can refuse the copy is settled before its first write on the far side.
    auto journal = FindJournal(*target);
    if (!journal)
        return fail(journal.error());
    auto theirs = Contents(*target);
    if (!theirs)
        return fail(theirs.error());
    // A journal counts as occupied even when no documents show, since a swap cut short may have
    // left books under other names.
    if (*journal && !options.replaceExisting)
        return fail(Fail(kNotEmpty, "The database " + target->database() + " on " + where +
                                        " holds a copy cut short during its swap."));
    if (HoldsDocuments(*theirs) && !options.replaceExisting)
        return fail(Fail(kNotEmpty, "The database " + target->database() + " on " + where +
                                        " already holds records: " + Listing(*theirs) + "."));
    auto collections = ListCollections(*source);
    if (!collections)
        return fail(collections.error());
    // Taken before a pending journal is applied, so it lists what was found on arrival, without
    // empty collections.
    for (const CollectionEntry& c : *theirs) {
        if (c.count > 0)
            result.replaced.push_back(c);
    }
    if (HoldsDocuments(*theirs) || *journal) {
        // The error keeps its code when reworded, so a cancel during this backup still counts as a
        // cancel.
        auto saved = BackUpFarSide(*target, options);
        if (!saved)
            return fail(Fail(saved.error().code, "The books on " + where + " could not be backed up first, so "
                                                 "nothing was copied: " + saved.error().message));
        result.safetyBackup = saved->path;
    }

    // A copy cut short during its swap is finished first.
    if (*journal) {
        // Must come before StageCopy, which begins by dropping the staging collections this
        // journal may still have to rename. The contents are then read again, because the swap
        // plan needs what is there now.
        if (auto status = ApplyJournal(*target, **journal); !status)
            return fail(status.error());
        theirs = Contents(*target);
        if (!theirs)
            return fail(theirs.error());
    }
    auto sent = StageCopy(*source, *target, *collections, options);
    // A staging error is carried into `plan`, so staging, planning and journal writing share one
    // cleanup path; past it, `sent` is known to hold a value.
    auto plan = sent ? PlanSwap(*target, *sent, *theirs, result.keptLogs) : Result<Journal>(std::unexpected(sent.error()));
    if (plan) {
        plan->backupName = "a copy";
        // The point of no return: once the journal is stored, the staging belongs to it and must
        // not be dropped.
        if (auto status = WriteJournal(*target, *plan); !status)
            plan = std::unexpected(status.error());
    }
    if (!plan) {
        (void)DropStaging(*target);
        return fail(plan.error());
    }
    // No cleanup on failure here, as the journal may still have renames to make from the staging.
    if (auto status = ApplyJournal(*target, *plan); !status)
        return fail(status.error());
    // Runs after the swap, so a mismatch is reported with the new collections already in place.
    auto checked = CheckCopied(*target, *sent, result.keptLogs, where);
    if (!checked)
        return fail(checked.error());
    result.collections = std::move(*checked);
    Log(options.user, "Database Copy",
        "Copied to " + target->database() + " on " + where +
            (result.safetyBackup.empty() ? ""
                                         : "; the books replaced there are backed up in " +
                                               QFileInfo(Q(result.safetyBackup)).fileName().toStdString()),
        true);
    return result;
}

} // namespace kivora::backup
