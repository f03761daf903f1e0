#pragma once

// The journal of a swap, kept in the database. A restore writes it before it stages anything (phase
// "staging") and again once everything is staged and checked (phase "swap"), naming the staged
// collections to rename in, the replaced ones to take out and the files to move in; a copy writes it
// once, at its swap. Every step of applying it can be done again, so a swap cut short is finished by
// applying it once more (a restore's by swap.h's steps).

#include "utils/backup/server.h"

#include <optional>
#include <string>
#include <vector>

namespace kivora::backup::detail {

struct Journal
{
    // A restore's: "staging" while the backup is loaded (the books untouched), "swap" once it goes in
    // (see swap.h). Empty for a copy's, which goes in as soon as it is written.
    std::string phase;
    std::string epoch;                    // the restore marker's when the restore wrote it
    std::vector<std::string> collections; // staged under kStagingPrefix, to be renamed in
    std::vector<std::string> drop;        // of the replaced books, absent from the backup
    std::vector<std::string> done;        // swapped in (or out) already
    std::vector<CollectionEntry> safety;  // the replaced books as the safety backup holds them
    std::string safetyBackup;             // its path, when one was made
    std::string stamp;                    // names what the restore keeps aside: 20261216-143005
    std::string stagingFolder;            // pictures and the sequence file waiting to go in; may be empty
    std::string workingFolder;
    std::string backupName;
};

// The swap's plan once everything is staged and checked: the incoming collections replace theirs,
// the others go, except the log. Log entries are only ever added: the replaced books' entries the
// incoming ones lack are kept, added to the staged log; `keptLogs` says how many.
Result<Journal> PlanSwap(const Target& target, const std::vector<CollectionEntry>& incoming,
                         const std::vector<CollectionEntry>& current, std::int64_t& keptLogs);

Result<std::optional<Journal>> FindJournal(const Target& target);
// Written whole in one step: the journal is the old one or the new one, never none between.
Status WriteJournal(const Target& target, const Journal& journal);
// Notes in the journal that `name` is swapped.
Status MarkDone(const Target& target, const std::string& name);
// A copy's swap.
Status ApplyJournal(const Target& target, const Journal& journal);
// The files of a restore go in after the collections: pictures replace their namesakes, the
// sequence keeps the larger number. Every step can be done again.
Status MoveFilesIn(const Journal& journal);

} // namespace kivora::backup::detail
