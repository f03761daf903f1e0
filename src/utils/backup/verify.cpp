/*
 * Checks a backup by walking it once and comparing what was read with the manifest found inside
 * it. Verify hands WalkBackup a callback that fills Found with the count, size and hash of each
 * collection, and the comparisons start when the walk has ended. ManifestOf must succeed first,
 * since both comparisons take the manifest as their measure. An unusable file or manifest comes
 * back as an error, whereas differences are gathered as sentences in the report, so one run can
 * show several of them.
 */
#include "utils/backup/verify.h"

#include "utils/backup/manifest.h"

#include "utils/db.h"

#include <map>
#include <set>
#include <vector>

namespace kivora::backup {
namespace detail {
namespace {

std::string MetadataPath(const Manifest& manifest, const std::string& collection)
{
    return manifest.database + "/" + collection + ".metadata.json";
}

std::string BsonPath(const Manifest& manifest, const std::string& collection)
{
    return manifest.database + "/" + collection + ".bson";
}

// Strips the line end the writer puts after the checksum, so that "ab12\n" compares equal to the
// bare digest "ab12". Leading blanks stay and would make the comparison fail.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Every path the manifest accounts for.
std::set<std::string> Listed(const Manifest& manifest)
{
    // The manifest and its checksum are added by name, so that CompareEntries does not report them
    // as strangers.
    std::set<std::string> listed{kManifestName, kManifestChecksumName};
    for (const CollectionEntry& c : manifest.collections) {
        listed.insert(BsonPath(manifest, c.name));
        listed.insert(MetadataPath(manifest, c.name));
    }
    for (const PictureEntry& p : manifest.pictures)
        listed.insert(p.path);
    // Listed only when the manifest claims it: a sequence file in a backup whose manifest has none
    // is reported as unlisted.
    if (manifest.hasAccountSequence)
        listed.insert(kSequenceName);
    return listed;
}

} // namespace

Result<Manifest> ManifestOf(const Walked& walked)
{
    if (!walked.manifestText)
        return std::unexpected(Fail(archive::kNotABackup, "The backup has no manifest: it is not a Kivora Finance "
                                                          "backup, or it was cut short."));
    // The checksum covers the exact text, so it is compared before parsing; an altered manifest is
    // refused even when it is still good JSON.
    if (walked.manifestChecksum && Trimmed(*walked.manifestChecksum) != Sha256Of(*walked.manifestText))
        return std::unexpected(
            Fail(archive::kDamaged, "The backup's manifest was altered: it does not match its checksum."));
    auto manifest = FromJson(*walked.manifestText);
    if (!manifest)
        return std::unexpected(Fail(archive::kDamaged, "The backup's manifest cannot be read."));
    // The accepted range is 1 to kFormatVersion, both included; a format of 0 or a later one is
    // refused before its fields are used.
    if (manifest->formatVersion < 1 || manifest->formatVersion > kFormatVersion)
        return std::unexpected(Fail(kUnknownFormat, "This backup is in format " +
                                                        std::to_string(manifest->formatVersion) +
                                                        ", which this version of the program cannot read."));
    // Only format 1 may come without a checksum. The format is known only after parsing, so this
    // test cannot join the one above: without a checksum, format 1 passes here and format 2 is
    // damaged.
    if (manifest->formatVersion >= 2 && !walked.manifestChecksum)
        return std::unexpected(Fail(archive::kDamaged, "The backup's manifest has lost its checksum."));
    return *manifest;
}

void CompareEntries(const Manifest& manifest, const Walked& walked, std::vector<std::string>& problems)
{
    for (const std::string& path : walked.repeated)
        problems.push_back("The backup holds " + Quote(path) + " more than once.");
    for (const CollectionEntry& c : manifest.collections) {
        const auto found = walked.entries.find(MetadataPath(manifest, c.name));
        // The manifest may hold no hash for a collection's indexes; then only their presence is
        // checked, not their content.
        const auto want = manifest.metadataSha256.find(c.name);
        if (found == walked.entries.end())
            problems.push_back("The indexes of collection " + Quote(c.name) + " are missing from the backup.");
        else if (want != manifest.metadataSha256.end() && want->second != found->second.sha256)
            problems.push_back("The indexes of collection " + Quote(c.name) + " were altered.");
    }
    for (const PictureEntry& want : manifest.pictures) {
        const auto found = walked.entries.find(want.path);
        if (found == walked.entries.end())
            problems.push_back("Picture " + Quote(want.path) + " is missing from the backup.");
        else if (found->second.sha256 != want.sha256)
            problems.push_back("Picture " + Quote(want.path) + " was altered.");
    }
    // The iterator may be the end. Both branches below ask for hasAccountSequence, and the first
    // one takes the end case, so the second can dereference it. Keep them in this order.
    const auto sequence = walked.entries.find(kSequenceName);
    if (manifest.hasAccountSequence && sequence == walked.entries.end())
        problems.push_back("The account-number sequence file is missing from the backup.");
    else if (manifest.hasAccountSequence && sequence->second.sha256 != manifest.accountSequenceSha256)
        problems.push_back("The account-number sequence file was altered.");

    // The opposite direction: the loops above look for what the manifest names, this one for what
    // the file holds beyond it. Paths are compared whole, so a collection under another database
    // name counts as unlisted too.
    const std::set<std::string> listed = Listed(manifest);
    for (const auto& [path, seen] : walked.entries) {
        if (listed.contains(path))
            continue;
        if (auto bson = CollectionPath(path, ".bson"))
            problems.push_back("Collection " + Quote(bson->second) + " is in the backup but not in its manifest.");
        else
            problems.push_back("The backup holds " + Quote(path) + ", which its manifest does not list.");
    }
}

} // namespace detail

namespace {

using namespace detail;

// Stands in CollectionEntry::sha256 in place of a digest. It can't be mistaken for one, since a
// hex digest has no spaces.
constexpr char kNotValidBson[] = "not valid BSON";

// What the documents and indexes of each collection in the file hold, as the walk read them.
struct Found
{
    std::map<std::string, CollectionEntry> collections; // "<database>/<name>"
    std::set<std::string> unreadableMetadata;            // "<database>/<name>"
};

// Hashes and counts the raw documents as they stream past, without keeping them. Damage becomes a
// finding stored in `found`, so the walk can go on to the other collections.
Status ReadCollection(Entry& entry, const std::pair<std::string, std::string>& name, Found& found)
{
    CollectionEntry collection{name.second, 0, {}, 0};
    archive::Sha256 sha;
    bool invalid = false;
    auto status = EachRawDocument(entry, [&](std::string_view raw) -> Status {
        sha.Add(raw);
        collection.bytes += raw.size();
        ++collection.count;
        // Once set, the flag stays set; the remaining documents are still read and counted.
        invalid = invalid || !ValidDocument(raw);
        return Ok();
    });
    // Damage is swallowed here and marked below. Errors of another kind, such as a cancel, end the
    // walk, because they say nothing about the collection itself.
    if (!status && status.error().code != archive::kDamaged)
        return status;
    collection.sha256 = status && !invalid ? sha.HexDigest() : kNotValidBson;
    found.collections[name.first + "/" + name.second] = collection;
    return Ok();
}

Status ReadMetadata(Entry& entry, const std::pair<std::string, std::string>& name, Found& found)
{
    // An index file that cannot be read within kMaxMetadataBytes ends the whole walk with its
    // error; one that is read but is not JSON is only noted.
    auto text = ReadSmall(entry, kMaxMetadataBytes);
    if (!text)
        return std::unexpected(text.error());
    bson_error_t error;
    // The parsed document is dropped again: only whether parsing succeeds matters here, since a
    // null result means it failed.
    BsonPtr parsed(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text->data()),
                                      static_cast<ssize_t>(text->size()), &error));
    if (!parsed)
        found.unreadableMetadata.insert(name.first + "/" + name.second);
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

// The documents of each collection against the manifest's count and hash.
void CompareCollections(const Manifest& manifest, const Found& found, std::vector<std::string>& problems)
{
    for (const CollectionEntry& want : manifest.collections) {
        const std::string key = manifest.database + "/" + want.name;
        // Independent of the documents: a collection can be reported for unreadable indexes and
        // again for its documents.
        if (found.unreadableMetadata.contains(key))
            problems.push_back("The indexes of collection " + Quote(want.name) + " cannot be read.");
        const auto it = found.collections.find(key);
        if (it == found.collections.end()) {
            problems.push_back("Collection " + Quote(want.name) + " is missing from the backup.");
            continue;
        }
        const CollectionEntry& got = it->second;
        // The order picks the most telling sentence, and a collection gets one at most. Damage
        // goes first because the count may then be partial. The count goes before the hash because
        // a lost document changes both: 9 found where the manifest says 10 is reported as a count,
        // while 10 of 10 with another hash means altered content.
        if (got.sha256 == kNotValidBson)
            problems.push_back("The documents of collection " + Quote(want.name) + " are damaged.");
        else if (got.count != want.count)
            problems.push_back("Collection " + Quote(want.name) + " holds " + std::to_string(got.count) +
                               " documents in the backup, its manifest says " + std::to_string(want.count) + ".");
        else if (got.sha256 != want.sha256)
            problems.push_back("A document of collection " + Quote(want.name) + " was altered.");
    }
}

} // namespace

// Looks at the first bytes only. A file that cannot be opened also gives false, so false does not
// prove that a plain backup is there.
bool IsSealed(const std::string& path)
{
    QFile file(Q(path));
    return file.open(QIODevice::ReadOnly) && archive::IsSealMagic(file.peek(8).toStdString());
}

Result<VerifyReport> Verify(const std::string& path, const std::string& passphrase, const Progress& progress)
{
    Found found;
    // The callback writes into `found` by reference, so the results are complete only when the
    // walk has returned without error.
    auto walked = WalkBackup(path, passphrase, progress, [&](Entry& entry) { return ReadEntry(entry, found); });
    if (!walked)
        return std::unexpected(walked.error());
    auto manifest = ManifestOf(*walked);
    if (!manifest)
        return std::unexpected(manifest.error());
    VerifyReport report;
    report.manifest = *manifest;
    // Both append to the same list, so an empty list means that neither found a difference.
    CompareEntries(*manifest, *walked, report.problems);
    CompareCollections(*manifest, found, report.problems);
    return report;
}

} // namespace kivora::backup
