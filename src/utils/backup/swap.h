#pragma once

// The swap of a restore, under the restore marker. Every collection goes in by steps that can each be
// done again, so a restore cut off anywhere is finished by whoever takes it over:
//   1. the replaced collection is renamed aside (kAsidePrefix), or an empty one made there;
//   2. the staged copy is renamed into place, never over anything: a collection a racing write made
//      meanwhile joins the one aside first;
//   3. the collection is marked done in the journal;
//   4. the one aside is compared with the safety backup: what the safety backup lacks (a write that
//      raced the marker) is kept under kKeptPrefix and reported, the rest dropped. Log entries are
//      only ever added: the late ones join the restored log instead.
// A collection of the replaced books that the backup lacks goes through 1, 3 and 4. Neither a staged
// copy nor one aside, and not done: the staging vanished, and the restore stops rather than go on.

#include "utils/backup/journal.h"

#include <QString>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivora::backup::detail {

// Per collection, the SHA-256 of each raw document a backup file holds.
using DocumentHashes = std::map<std::string, std::set<std::string>>;
// None when the file cannot be read here (gone, or sealed with a passphrase this desk lacks).
std::optional<DocumentHashes> HashesOf(const std::string& path, const std::string& passphrase);

struct Swap
{
    const Target& target;
    Journal& journal;
    const restore::Hold& hold;
    const DocumentHashes* hashes;  // of the safety backup, when known: only what it lacks is kept aside
    std::vector<std::string> kept; // one sentence per collection with documents kept aside
    std::int64_t lateLogs = 0;     // log entries written during the swap, added to the restored log
};

// The whole swap; stops at once when the hold is lost. The journal goes when it is done.
Status ApplyRestoreJournal(Swap& swap);

// Clears away a restore that never reached its swap (the books were never touched): its staging
// collections and folder. True when there was something.
Result<bool> ClearStaging(const Target& target, const QString& stagingFolder);

// The local time that names what a restore keeps aside.
std::string Stamp();

} // namespace kivora::backup::detail
