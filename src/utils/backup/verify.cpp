#include "utils/backup/manifest.h"
#include "utils/backup/reader.h"

#include "utils/db.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace kivora::backup {
namespace {

using namespace detail;

constexpr char kNotValidBson[] = "not valid BSON";

// What the documents and indexes of each collection in the file hold, as the walk read them.
struct Found
{
    std::map<std::string, CollectionEntry> collections; // "<database>/<name>"
    std::set<std::string> metadata;
    std::vector<std::string> problems;
};

Status ReadCollection(Entry& entry, const std::pair<std::string, std::string>& name, Found& found)
{
    CollectionEntry collection{name.second, 0, {}, 0};
    archive::Sha256 sha;
    bool invalid = false;
    auto status = EachRawDocument(entry, [&](std::string_view raw) -> Status {
        sha.Add(raw);
        collection.bytes += raw.size();
        ++collection.count;
        invalid = invalid || !ValidDocument(raw);
        return Ok();
    });
    if (!status && status.error().code != archive::kDamaged)
        return status;
    collection.sha256 = status && !invalid ? sha.HexDigest() : kNotValidBson;
    found.collections[name.first + "/" + name.second] = collection;
    return Ok();
}

Status ReadMetadata(Entry& entry, const std::pair<std::string, std::string>& name, Found& found)
{
    auto text = ReadSmall(entry, 16 * 1024 * 1024);
    if (!text)
        return std::unexpected(text.error());
    bson_error_t error;
    BsonPtr parsed(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text->data()),
                                      static_cast<ssize_t>(text->size()), &error));
    if (parsed)
        found.metadata.insert(name.first + "/" + name.second);
    else
        found.problems.push_back("The indexes of collection " + Quote(name.second) + " cannot be read.");
    return Ok();
}

Status ReadEntry(Entry& entry, Found& found)
{
    if (auto bson = CollectionPath(entry.Path(), ".bson"))
        return ReadCollection(entry, *bson, found);
    if (auto meta = CollectionPath(entry.Path(), ".metadata.json"))
        return ReadMetadata(entry, *meta, found);
    return Ok(); // pictures and the sequence file are checked by their hashes alone
}

void CompareCollections(const Manifest& manifest, const Found& found, std::vector<std::string>& problems)
{
    std::set<std::string> listed;
    for (const CollectionEntry& want : manifest.collections) {
        const std::string key = manifest.database + "/" + want.name;
        listed.insert(key);
        const auto it = found.collections.find(key);
        if (it == found.collections.end()) {
            problems.push_back("Collection " + Quote(want.name) + " is missing from the backup.");
            continue;
        }
        const CollectionEntry& got = it->second;
        if (got.sha256 == kNotValidBson)
            problems.push_back("The documents of collection " + Quote(want.name) + " are damaged.");
        else if (got.count != want.count)
            problems.push_back("Collection " + Quote(want.name) + " holds " + std::to_string(got.count) +
                               " documents in the backup, its manifest says " + std::to_string(want.count) + ".");
        else if (got.sha256 != want.sha256)
            problems.push_back("A document of collection " + Quote(want.name) + " was altered.");
        if (!found.metadata.contains(key))
            problems.push_back("The indexes of collection " + Quote(want.name) + " are missing from the backup.");
    }
    for (const auto& [key, entry] : found.collections) {
        if (!listed.contains(key))
            problems.push_back("Collection " + Quote(entry.name) + " is in the backup but not in its manifest.");
    }
}

void CompareFiles(const Manifest& manifest, const Walked& walked, std::vector<std::string>& problems)
{
    for (const PictureEntry& want : manifest.pictures) {
        const auto it = walked.entries.find(want.path);
        if (it == walked.entries.end())
            problems.push_back("Picture " + Quote(want.path) + " is missing from the backup.");
        else if (it->second.sha256 != want.sha256)
            problems.push_back("Picture " + Quote(want.path) + " was altered.");
    }
    const auto sequence = walked.entries.find(kSequenceName);
    if (manifest.hasAccountSequence && sequence == walked.entries.end())
        problems.push_back("The account-number sequence file is missing from the backup.");
    else if (manifest.hasAccountSequence && sequence->second.sha256 != manifest.accountSequenceSha256)
        problems.push_back("The account-number sequence file was altered.");
}

} // namespace

bool IsSealed(const std::string& path)
{
    QFile file(Q(path));
    return file.open(QIODevice::ReadOnly) && file.peek(8) == QByteArray(archive::kSealMagic.data(), 8);
}

Result<VerifyReport> Verify(const std::string& path, const std::string& passphrase, const Progress& progress)
{
    Found found;
    auto walked = WalkBackup(path, passphrase, progress, [&](Entry& entry) { return ReadEntry(entry, found); });
    if (!walked)
        return std::unexpected(walked.error());
    if (!walked->manifestText)
        return std::unexpected(Fail(archive::kNotABackup, "The backup has no manifest: it is not a Kivora Finance "
                                                          "backup, or it was cut short."));
    auto manifest = FromJson(*walked->manifestText);
    if (!manifest)
        return std::unexpected(Fail(archive::kDamaged, "The backup's manifest cannot be read."));
    VerifyReport report;
    report.manifest = *manifest;
    report.problems = std::move(found.problems);
    CompareCollections(*manifest, found, report.problems);
    CompareFiles(*manifest, *walked, report.problems);
    return report;
}

} // namespace kivora::backup
