#pragma once

// The journal of a swap: kept in the database once everything is staged and checked, it names the
// staged collections to rename in, the replaced ones to drop and the files to move in. Every step
// of applying it can be done again, so a swap cut short is finished by applying it once more.

#include "utils/backup/server.h"

#include <optional>
#include <string>
#include <vector>

namespace kivora::backup::detail {

struct Journal
{
    std::vector<std::string> collections; // staged under kStagingPrefix, to be renamed in
    std::vector<std::string> drop;        // of the replaced books, absent from the backup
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
Status WriteJournal(const Target& target, const Journal& journal);
Status ApplyJournal(const Target& target, const Journal& journal);

} // namespace kivora::backup::detail
