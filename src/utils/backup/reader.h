#pragma once

// Reading a backup file: the chain from the file to its tar entries, and the pieces of an entry.

#include "utils/backup/common.h"

#include <QFile>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora::backup::detail {

// The chain from the file to the tar stream, the file recognised by its first bytes.
struct Opened
{
    std::unique_ptr<QFile> file;
    std::unique_ptr<archive::TarReader> tar;
};

Result<Opened> OpenBackup(const std::string& path, const std::string& passphrase);

// One entry of a backup as a walk hands it over. What is read through it is hashed; the walk reads
// and hashes whatever the visitor leaves.
class Entry
{
public:
    explicit Entry(archive::TarReader& tar) : tar_(tar) {}
    const std::string& Path() const { return tar_.Path(); }
    std::uint64_t Size() const { return tar_.Size(); }
    // The entry's bytes; 0 at its end.
    Result<std::size_t> Read(char* buffer, std::size_t size);
    ByteSource Source();
    // Reads the rest; yields the SHA-256 of the whole entry.
    Result<std::string> Finish();

private:
    archive::TarReader& tar_;
    archive::Sha256 sha_;
};

// What a walk saw of each entry.
struct Seen
{
    std::uint64_t bytes = 0;
    std::string sha256;
};

struct Walked
{
    std::map<std::string, Seen> entries; // by path, the manifest's own included; the first of a repeated one
    std::vector<std::string> repeated;   // paths found more than once
    std::optional<std::string> manifestText, manifestChecksum;
};

using EntryVisitor = std::function<Status(Entry& entry)>;

// Reads a backup file through once, to its very end: each entry is handed to `visit` (when set), then
// read to its end and hashed; the manifest and its checksum are kept. With `progress`, reports
// "Checking <entry>" at the file's position.
Result<Walked> WalkBackup(const std::string& path, const std::string& passphrase, const Progress& progress,
                          const EntryVisitor& visit);

// Splits the documents of a .bson entry as they stream past.
Status EachRawDocument(Entry& entry, const std::function<Status(std::string_view)>& visit);
bool ValidDocument(std::string_view raw);
// The whole entry, refused when larger than `limit`.
Result<std::string> ReadSmall(Entry& entry, std::uint64_t limit);
// "<database>/<collection>.bson" → the pair; empty when the path is not a collection's.
std::optional<std::pair<std::string, std::string>> CollectionPath(const std::string& path, const char* extension);

} // namespace kivora::backup::detail
