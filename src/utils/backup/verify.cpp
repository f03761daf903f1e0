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

// What a walk through the file found, entry by entry.
struct Found
{
    std::map<std::string, CollectionEntry> collections; // "<database>/<name>"
    std::set<std::string> metadata;
    std::map<std::string, PictureEntry> pictures;
    std::optional<std::string> sequenceSha;
    std::optional<std::string> manifestText;
    std::vector<std::string> problems;
};

Status ReadCollection(archive::TarReader& tar, const std::pair<std::string, std::string>& name, Found& found)
{
    CollectionEntry entry{name.second, 0, {}, 0};
    archive::Sha256 sha;
    bool invalid = false;
    auto status = EachRawDocument(tar, [&](std::string_view raw) -> Status {
        sha.Add(raw);
        entry.bytes += raw.size();
        ++entry.count;
        invalid = invalid || !ValidDocument(raw);
        return Ok();
    });
    if (!status && status.error().code != archive::kDamaged)
        return status;
    entry.sha256 = status && !invalid ? sha.HexDigest() : kNotValidBson;
    found.collections[name.first + "/" + name.second] = entry;
    return Ok();
}

Status ReadMetadata(archive::TarReader& tar, const std::pair<std::string, std::string>& name, Found& found)
{
    auto text = ReadSmall(tar, 16 * 1024 * 1024);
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

Status ReadPicture(archive::TarReader& tar, Found& found)
{
    PictureEntry picture{tar.Path(), {}, 0};
    archive::Sha256 sha;
    std::vector<char> buffer(kPiece);
    for (;;) {
        auto n = tar.Read(buffer.data(), buffer.size());
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            break;
        sha.Add({buffer.data(), *n});
        picture.bytes += *n;
    }
    picture.sha256 = sha.HexDigest();
    found.pictures[picture.path] = picture;
    return Ok();
}

Status ReadEntry(archive::TarReader& tar, Found& found)
{
    const std::string entryPath = tar.Path();
    if (auto bson = CollectionPath(entryPath, ".bson"))
        return ReadCollection(tar, *bson, found);
    if (auto meta = CollectionPath(entryPath, ".metadata.json"))
        return ReadMetadata(tar, *meta, found);
    if (entryPath.rfind(kUploads, 0) == 0)
        return ReadPicture(tar, found);
    if (entryPath == kSequenceName) {
        auto text = ReadSmall(tar, 1024 * 1024);
        if (!text)
            return std::unexpected(text.error());
        archive::Sha256 sha;
        sha.Add(*text);
        found.sequenceSha = sha.HexDigest();
    } else if (entryPath == kManifestName) {
        auto text = ReadSmall(tar, 64 * 1024 * 1024);
        if (!text)
            return std::unexpected(text.error());
        found.manifestText = std::move(*text);
    }
    return Ok();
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

void CompareFiles(const Manifest& manifest, const Found& found, std::vector<std::string>& problems)
{
    for (const PictureEntry& want : manifest.pictures) {
        const auto it = found.pictures.find(want.path);
        if (it == found.pictures.end())
            problems.push_back("Picture " + Quote(want.path) + " is missing from the backup.");
        else if (it->second.sha256 != want.sha256)
            problems.push_back("Picture " + Quote(want.path) + " was altered.");
    }
    if (manifest.hasAccountSequence && !found.sequenceSha)
        problems.push_back("The account-number sequence file is missing from the backup.");
    else if (manifest.hasAccountSequence && *found.sequenceSha != manifest.accountSequenceSha256)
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
    auto opened = OpenBackup(path, passphrase);
    if (!opened)
        return std::unexpected(opened.error());
    archive::TarReader& tar = *opened->tar;
    const qint64 fileSize = std::max<qint64>(1, opened->file->size());

    Found found;
    for (;;) {
        auto more = tar.Next();
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            break;
        if (!Report(progress, "Checking " + tar.Path(), opened->file->pos(), fileSize))
            return std::unexpected(Cancelled());
        if (auto status = ReadEntry(tar, found); !status)
            return std::unexpected(status.error());
    }

    if (!found.manifestText)
        return std::unexpected(Fail(archive::kNotABackup, "The backup has no manifest: it is not a Kivora Finance "
                                                          "backup, or it was cut short."));
    auto manifest = FromJson(*found.manifestText);
    if (!manifest)
        return std::unexpected(Fail(archive::kDamaged, "The backup's manifest cannot be read."));
    VerifyReport report;
    report.manifest = *manifest;
    report.problems = std::move(found.problems);
    CompareCollections(*manifest, found, report.problems);
    CompareFiles(*manifest, found, report.problems);
    return report;
}

} // namespace kivora::backup
