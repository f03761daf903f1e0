/*
 * Carries a restore's swap through to the end, also after it was cut off. For each collection in
 * the journal, the live one is renamed aside, the staged copy takes its name, the step is marked
 * done, and the set-aside one is then dropped, merged or kept depending on the safety backup.
 * Which collections exist, together with the done list, tells a repeated run where to go on.
 * FinishUnfinishedRestore leaves a marked restore alone, while FinishInterruptedRestore takes over
 * its marker; both clear the staging instead when the swap had not begun.
 */
#include "utils/backup/swap.h"

#include "utils/backup/reader.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>

namespace kivora::backup {
namespace detail {
namespace {

// Must hash exactly the bytes that HashesOf hashes, because SettleAside looks up the one in the
// set built by the other.
std::string RawHash(const bson_t* doc)
{
    archive::Sha256 sha;
    sha.Add({reinterpret_cast<const char*>(bson_get_data(doc)), doc->len});
    return sha.HexDigest();
}

// Returns the names unfiltered, unlike ListCollections, because the swap has to see staging, aside
// and kept collections as well as live ones.
Result<std::set<std::string>> CollectionNames(const Target& target)
{
    DatabasePtr db = target.Database();
    bson_error_t error;
    char** names = mongoc_database_get_collection_names_with_opts(db.get(), nullptr, &error);
    if (!names)
        return std::unexpected(ToError(error));
    std::set<std::string> found;
    for (char** name = names; *name; ++name)
        found.insert(*name);
    bson_strfreev(names);
    return found;
}

// A rename that never drops what it would land on (48: the target exists).
constexpr int kNamespaceExists = 48;
// A taken destination comes back as an error and both collections stay as they are; SwapOne relies
// on this to notice a live collection that has reappeared.
Status RenameOnto(const Target& target, const std::string& from, const std::string& to)
{
    const std::string source = target.database() + "." + from;
    const std::string destination = target.database() + "." + to;
    BsonPtr command(BCON_NEW("renameCollection", BCON_UTF8(source.c_str()), "to", BCON_UTF8(destination.c_str()),
                             "dropTarget", BCON_BOOL(false)));
    return Command(target, "admin", command.get());
}

// The documents of `from` that `to` lacks (by _id) are added to it; then `from` goes.
Status MoveDocuments(const Target& target, const std::string& from, const std::string& to,
                     std::int64_t* added = nullptr)
{
    // Ignoring duplicates makes the move repeatable: if 300 of 500 documents had arrived before a
    // stop, the next run skips those and adds the other 200.
    Batch batch(target, to, true);
    auto status =
        EachDocument(target, from, [&](const bson_t* doc) { return batch.Add(bson_get_data(doc), doc->len); });
    if (status)
        status = batch.Flush();
    if (!status)
        return status;
    if (added)
        *added += batch.Inserted();
    // The source goes only after the last batch has been flushed, so a failure before this point
    // leaves it whole for another try.
    return Drop(target, from);
}

// Step 4 for one collection.
Status SettleAside(Swap& s, const std::string& name)
{
    const std::string aside = kAsidePrefix + name;
    auto names = CollectionNames(s.target);
    if (!names)
        return std::unexpected(names.error());
    // Nothing is set aside when an earlier run already settled this collection, or when a
    // collection to be dropped did not exist.
    if (!names->contains(aside))
        return Ok();
    // Old log entries go back into the restored log instead of being compared with the backup.
    // Where both hold the same _id, the restored entry stays.
    if (name == "logs")
        return MoveDocuments(s.target, aside, name, &s.lateLogs);
    auto digest = Digest(s.target, aside, name);
    if (!digest)
        return std::unexpected(digest.error());
    const auto safe = std::find_if(s.journal.safety.begin(), s.journal.safety.end(),
                                   [&](const CollectionEntry& c) { return c.name == name; });
    // Without an entry in the safety list, only an empty collection counts as unchanged. That is
    // the case of the empty one SwapOne creates when there was no live collection: count 0, so it
    // is dropped.
    const bool same = safe != s.journal.safety.end() ? digest->count == safe->count && digest->sha256 == safe->sha256
                                                     : digest->count == 0;
    if (same)
        return Drop(s.target, aside);

    // The stamp comes from the journal, not from the clock, so a repeated run arrives at the same
    // collection name.
    const std::string kept = kKeptPrefix + s.journal.stamp + "_" + name;
    if (s.hashes) {
        // Only what the safety backup lacks is kept.
        static const std::set<std::string> none;
        const auto known = s.hashes->find(name);
        // A collection that the backup does not contain is compared with an empty set, so all its
        // documents are kept.
        const std::set<std::string>& inBackup = known != s.hashes->end() ? known->second : none;
        Batch batch(s.target, kept, true);
        auto status = EachDocument(s.target, aside, [&](const bson_t* doc) -> Status {
            // Compares whole documents, not ids: with 102 set aside and 100 found unchanged in the
            // backup, 2 are kept, whether they are new or were edited.
            if (inBackup.contains(RawHash(doc)))
                return Ok();
            return batch.Add(bson_get_data(doc), doc->len);
        });
        if (status)
            status = batch.Flush();
        if (!status)
            return status;
        if (auto dropped = Drop(s.target, aside); !dropped)
            return dropped;
    } else if (auto status =
                   names->contains(kept) ? MoveDocuments(s.target, aside, kept) : RenameOnto(s.target, aside, kept);
               !status) {
        return status; // the safety backup cannot be read here: the whole collection is kept
    }
    // If each document was in the backup, nothing was written to the kept collection; its count is
    // then 0 and no message is added.
    auto n = Count(s.target, kept);
    if (!n)
        return std::unexpected(n.error());
    if (*n > 0)
        s.kept.push_back(std::to_string(*n) + " document" + (*n == 1 ? "" : "s") + " of " + Quote(name) +
                         " that the safety backup lacks (written while the restore ran) " + (*n == 1 ? "is" : "are") +
                         " kept in the collection " + Quote(kept) + ".");
    return Ok();
}

// Steps 1 to 3 for one collection, then 4.
Status SwapOne(Swap& s, const std::string& name, bool staged)
{
    // A collection already marked done goes straight to settling what was set aside; its renames
    // must not run twice.
    if (std::find(s.journal.done.begin(), s.journal.done.end(), name) == s.journal.done.end()) {
        const std::string aside = kAsidePrefix + name;
        const std::string staging = kStagingPrefix + name;
        auto names = CollectionNames(s.target);
        if (!names)
            return std::unexpected(names.error());
        // These three show how far an earlier run came. Staged without aside: nothing was moved
        // yet. Staged and aside: the live one was moved away, the copy not yet moved in. Aside
        // without staged: both renames are done and just the mark is missing.
        const bool hasStaged = names->contains(staging), hasAside = names->contains(aside),
                   hasLive = names->contains(name);
        if (staged && !hasStaged && !hasAside)
            return std::unexpected(Fail(kMismatch, "The restore cannot go on: the restored copy of collection " +
                                                       Quote(name) + " is gone from the database."));
        if (staged && hasStaged) {
            if (!hasAside) {
                // Without a live collection an empty one is created as the aside. It is the proof,
                // after a stop, that the missing staged copy was moved in and not lost.
                auto status = hasLive ? RenameOnto(s.target, name, aside) : CreateCollection(s.target, aside, nullptr);
                if (!status)
                    return status;
            }
            auto status = RenameOnto(s.target, staging, name);
            // A write to the live name after it was moved aside makes the server create that
            // collection again, which blocks the rename. Those documents join the set-aside ones
            // and the rename is tried once more.
            if (!status && status.error().code == kNamespaceExists) {
                if (auto moved = MoveDocuments(s.target, name, aside); !moved)
                    return moved;
                status = RenameOnto(s.target, staging, name);
            }
            if (!status)
                return status;
        } else if (!staged && hasLive) {
            // A collection to be dropped is also set aside first, so that SettleAside can compare
            // it with the safety backup. If it reappeared after an earlier run, its documents are
            // merged into the aside.
            if (auto status = hasAside ? MoveDocuments(s.target, name, aside) : RenameOnto(s.target, name, aside);
                !status)
                return status;
        }
        // The mark must come before settling. SettleAside removes the aside, and a run resumed
        // without the mark would then find neither staged copy nor aside and report the restored
        // copy as gone.
        if (auto status = MarkDone(s.target, name); !status)
            return status;
        s.journal.done.push_back(name);
    }
    return SettleAside(s, name);
}

} // namespace

Status ApplyRestoreJournal(Swap& s)
{
    // The counter runs on across both lists: two restored collections and one to drop give
    // "swap:0", "swap:1" and "swap:2".
    int n = 0;
    auto each = [&](const std::vector<std::string>& names, bool staged) -> Status {
        for (const std::string& name : names) {
            // The hold is checked before each collection, so a restore that has lost it stops
            // between two collections rather than going on to the next.
            if (auto held = s.hold.Check(); !held)
                return held;
            if (auto status = Fault("swap:" + std::to_string(n++)); !status)
                return status;
            if (auto status = SwapOne(s, name, staged); !status)
                return status;
        }
        return Ok();
    };
    if (auto status = each(s.journal.collections, true); !status)
        return status;
    if (auto status = each(s.journal.drop, false); !status)
        return status;
    if (auto held = s.hold.Check(); !held)
        return held;
    if (auto status = MoveFilesIn(s.journal); !status)
        return status;
    // The journal goes last. Until then a stop at any earlier step leaves it in place for the next
    // run to continue from.
    return Drop(s.target, kJournalCollection);
}

// Gathers the hash of each document in a backup, by collection. An empty path or a backup that
// cannot be read through gives no value, and SettleAside then keeps a changed collection whole.
std::optional<DocumentHashes> HashesOf(const std::string& path, const std::string& passphrase)
{
    if (path.empty())
        return std::nullopt;
    DocumentHashes hashes;
    auto walked = WalkBackup(path, passphrase, {}, [&](Entry& entry) -> Status {
        auto bson = CollectionPath(entry.Path(), ".bson");
        if (!bson)
            return Ok();
        std::set<std::string>& known = hashes[bson->second];
        return EachRawDocument(entry, [&](std::string_view raw) -> Status {
            archive::Sha256 sha;
            sha.Add(raw);
            known.insert(sha.HexDigest());
            return Ok();
        });
    });
    if (!walked)
        return std::nullopt;
    return hashes;
}

// Clears away a restore that never reached its swap: the books were never touched.
Result<bool> ClearStaging(const Target& target, const QString& stagingFolder)
{
    auto staged = ListCollections(target, true);
    if (!staged)
        return std::unexpected(staged.error());
    // Looked up before anything is removed, because the result tells the caller whether there was
    // something to clear.
    const bool leftovers = !staged->empty() || (!stagingFolder.isEmpty() && QDir(stagingFolder).exists());
    if (auto status = DropStaging(target); !status)
        return std::unexpected(status.error());
    // QDir takes an empty path as the program's current directory, so without this test an empty
    // folder name would delete that directory.
    if (!stagingFolder.isEmpty())
        QDir(stagingFolder).removeRecursively();
    return leftovers;
}

// Local time to the second, with the year first; two calls within the same second give the same
// text.
std::string Stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
}

} // namespace detail

using namespace detail;

// Returns true if something was finished or cleared away, and false if there was nothing to do or
// a restore holds the marker.
Result<bool> FinishUnfinishedRestore(const std::string& workingFolder)
{
    auto target = Ours();
    if (!target)
        return std::unexpected(target.error());
    // A restore holding the books, running or cut off, is never touched from here: the screens lock,
    // and an administrator finishes one that was cut off (FinishInterruptedRestore).
    auto marker = restore::Read();
    if (!marker)
        return std::unexpected(marker.error());
    if (*marker)
        return false;
    auto journal = FindJournal(*target);
    if (!journal)
        return std::unexpected(journal.error());
    const QString stagingFolder = QDir(Q(workingFolder)).filePath(kStagingFolder);
    if (!*journal)
        return ClearStaging(*target, stagingFolder); // leftovers of a restore stopped before its swap
    Journal& found = **journal;
    // An empty phase marks a copy, which goes through ApplyJournal and needs neither a hold nor a
    // safety backup.
    if (found.phase.empty()) {
        // A copy from another server into this database, cut off during its swap.
        if (auto status = ApplyJournal(*target, found); !status)
            return std::unexpected(status.error());
        Log("", "Backup Restore", "Unfinished copy into this database finished at start", true);
        return true;
    }
    // A journal without its marker (the marker was removed by hand): finished under a marker of its own.
    auto hold = restore::Hold::Take("");
    if (!hold)
        return false;
    if (found.phase == "staging") {
        auto cleared = ClearStaging(*target, Q(found.stagingFolder));
        // The journal is dropped only once the staging is cleared; after a failure it stays, so
        // the next start can try again. The hold is released in both cases.
        if (cleared)
            (void)Drop(*target, kJournalCollection);
        (void)(*hold)->Release();
        return cleared ? Result<bool>(true) : std::unexpected(cleared.error());
    }
    auto hashes = HashesOf(found.safetyBackup, "");
    // The Swap only points to the hashes and refers to the journal and the hold, so all of them
    // must outlive it.
    Swap swap{*target, found, **hold, hashes ? &*hashes : nullptr, {}, 0};
    if (auto status = ApplyRestoreJournal(swap); !status)
        return std::unexpected(status.error());
    (void)(*hold)->Release();
    Log("", "Backup Restore", "Unfinished restore from " + found.backupName + " finished at start", true);
    return true;
}

std::string FinishedRestore::Text() const
{
    std::string text = swapped ? "The interrupted restore from " + backupName + " was finished."
                               : "The interrupted restore from " + backupName +
                                     " had not yet changed the books: it was cleared away and the books are as "
                                     "they were.";
    for (const std::string& line : keptAside)
        text += "\n" + line;
    return text;
}

Result<FinishedRestore> FinishInterruptedRestore(const restore::Marker& stale, const std::string& user,
                                                 const std::string& workingFolder)
{
    auto target = Ours();
    if (!target)
        return std::unexpected(target.error());
    // The marker is taken over before the journal is read, so the decision below rests on a
    // journal read under this hold.
    auto hold = restore::Hold::TakeOver(stale, user);
    if (!hold)
        return std::unexpected(hold.error());
    auto journal = FindJournal(*target);
    if (!journal)
        return std::unexpected(journal.error());
    FinishedRestore finished;
    const QString stagingFolder = QDir(Q(workingFolder)).filePath(kStagingFolder);
    // The test for a missing journal must come first, as the phase can only be read from an
    // existing one.
    if (!*journal || (*journal)->phase != "swap") {
        // Cut off before the swap: what was staged goes, the books are as they were.
        finished.backupName = *journal ? (*journal)->backupName : "a backup";
        // The journal knows which folder its restore used; the default below the working folder
        // serves only when there is no journal.
        auto cleared = ClearStaging(*target, *journal ? Q((*journal)->stagingFolder) : stagingFolder);
        if (!cleared)
            return std::unexpected(cleared.error());
        if (auto status = Drop(*target, kJournalCollection); !status)
            return std::unexpected(status.error());
    } else {
        Journal& found = **journal;
        finished.backupName = found.backupName;
        finished.swapped = true;
        auto hashes = HashesOf(found.safetyBackup, "");
        Swap swap{*target, found, **hold, hashes ? &*hashes : nullptr, {}, 0};
        if (auto status = ApplyRestoreJournal(swap); !status)
            return std::unexpected(status.error());
        finished.keptAside = swap.kept;
    }
    // Released after the last change to the data, so the whole of the finishing runs under the
    // hold.
    if (auto status = (*hold)->Release(); !status)
        return std::unexpected(status.error());
    std::string entry = finished.swapped
                            ? "The interrupted restore from " + finished.backupName + " (started on " + stale.Desk() +
                                  " " + stale.Since() + ") was finished"
                            : "The interrupted restore from " + finished.backupName + " (started on " + stale.Desk() +
                                  " " + stale.Since() + ") was cleared away before it changed the books";
    // The log entry stays on one line, so the kept collections are joined with semicolons here,
    // while Text puts each on a line of its own.
    for (const std::string& line : finished.keptAside)
        entry += "; " + line;
    Log(user, "Backup Restore", entry, true);
    return finished;
}

} // namespace kivora::backup
