#pragma once

// Reading a backup file: the chain from the file to its tar entries, and the pieces of an entry.

#include "utils/backup/common.h"

#include <QFile>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kivora::backup::detail {

// The chain from the file to the tar stream, the file recognised by its first bytes.
struct Opened
{
    std::unique_ptr<QFile> file;
    std::unique_ptr<archive::TarReader> tar;
};

Result<Opened> OpenBackup(const std::string& path, const std::string& passphrase);

// Splits the documents of a .bson entry as they stream past.
Status EachRawDocument(archive::TarReader& tar, const std::function<Status(std::string_view)>& visit);
bool ValidDocument(std::string_view raw);
// The whole current entry, refused when larger than `limit`.
Result<std::string> ReadSmall(archive::TarReader& tar, std::uint64_t limit);
// "<database>/<collection>.bson" → the pair; empty when the path is not a collection's.
std::optional<std::pair<std::string, std::string>> CollectionPath(const std::string& path, const char* extension);

} // namespace kivora::backup::detail
