#pragma once

// Writing a backup file of any database: ours (Backup), or the far side of a copy before it is
// replaced.

#include "utils/backup/server.h"

namespace kivora::backup::detail {

// A backup of `target`'s collections; with an empty options.workingFolder, its collections only
// (the pictures and the sequence file of another installation are not ours to read).
Result<BackupResult> BackupFrom(const Target& target, const BackupOptions& options);

} // namespace kivora::backup::detail
