#pragma once

// The checks of a walked backup that verify and restore share.

#include "utils/backup/reader.h"

#include <string>
#include <vector>

namespace kivora::backup::detail {

// The manifest of a walked file, once it matches its checksum and is of a format this program reads.
Result<Manifest> ManifestOf(const Walked& walked);

// Compares what the walk saw with the manifest: the indexes, the pictures and the sequence file by
// their hashes; an entry the manifest does not list, or one found twice, is refused. The documents
// of the collections are the caller's to compare.
void CompareEntries(const Manifest& manifest, const Walked& walked, std::vector<std::string>& problems);

} // namespace kivora::backup::detail
