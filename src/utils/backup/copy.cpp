#include "utils/backup/journal.h"

#include <set>
#include <vector>

namespace kivora::backup {
namespace {

using namespace detail;

Result<CollectionEntry> StageCollection(const Target& source, const Target& target, const CollectionInfo& info,
                                        const CopyOptions& options, std::int64_t& done, std::int64_t total)
{
    const std::string staged = kStagingPrefix + info.name;
    const bool hasOptions = info.options && !bson_empty(info.options.get());
    if (auto status = CreateCollection(target, staged, hasOptions ? info.options.get() : nullptr); !status)
        return std::unexpected(status.error());
    CollectionEntry entry{info.name, 0, {}, 0};
    archive::Sha256 sha;
    Batch batch(target, staged);
    auto status = EachDocument(source, info.name, [&](const bson_t* doc) -> Status {
        sha.Add({reinterpret_cast<const char*>(bson_get_data(doc)), doc->len});
        entry.bytes += doc->len;
        ++entry.count;
        if (++done % 500 == 0 && !Report(options.progress, "Copying " + info.name, done, total))
            return std::unexpected(Cancelled());
        return batch.Add(bson_get_data(doc), doc->len);
    });
    if (status)
        status = batch.Flush();
    if (!status)
        return std::unexpected(status.error());
    entry.sha256 = sha.HexDigest();
    auto indexes = Indexes(source, info.name);
    if (!indexes)
        return std::unexpected(indexes.error());
    if (auto s = CreateIndexes(target, staged, *indexes); !s)
        return std::unexpected(s.error());
    return entry;
}

// Every collection of ours into staging collections on the far side, checked there.
Result<std::vector<CollectionEntry>> StageCopy(const Target& source, const Target& target,
                                               const std::vector<CollectionInfo>& collections,
                                               const CopyOptions& options)
{
    std::int64_t total = 0, done = 0;
    for (const auto& info : collections)
        total += Count(source, info.name).value_or(0);
    if (auto status = DropStaging(target); !status)
        return std::unexpected(status.error());
    std::vector<CollectionEntry> sent;
    for (const CollectionInfo& info : collections) {
        auto entry = StageCollection(source, target, info, options, done, total);
        if (!entry)
            return std::unexpected(entry.error());
        sent.push_back(*entry);
    }
    if (!Report(options.progress, "Checking the copy", total, total))
        return std::unexpected(Cancelled());
    if (auto status = CheckStaged(target, sent); !status)
        return std::unexpected(status.error());
    return sent;
}

} // namespace

Result<CopyResult> CopyTo(const CopyOptions& options)
{
    const std::string where = Hosts(options.uri);
    auto fail = [&](Error error) -> Result<CopyResult> {
        if (error.code != archive::kCancelled)
            Log(options.user, "Database Copy", "Copy to " + where + " failed: " + error.message, false);
        return std::unexpected(std::move(error));
    };
    auto source = Ours();
    if (!source)
        return fail(source.error());
    auto target = Other(options.uri);
    if (!target)
        return fail(target.error());
    CopyResult result;
    result.database = target->database();

    // A copy cut short during its swap is finished first.
    if (auto journal = FindJournal(*target); !journal) {
        return fail(journal.error());
    } else if (*journal) {
        if (auto status = ApplyJournal(*target, **journal); !status)
            return fail(status.error());
    }
    auto theirs = Contents(*target);
    if (!theirs)
        return fail(theirs.error());
    if (HoldsDocuments(*theirs) && !options.replaceExisting)
        return fail(Fail(kNotEmpty, "The database " + target->database() + " on " + where +
                                        " already holds records: " + Listing(*theirs) + "."));

    auto collections = ListCollections(*source);
    if (!collections)
        return fail(collections.error());
    auto sent = StageCopy(*source, *target, *collections, options);
    if (!sent) {
        (void)DropStaging(*target);
        return fail(sent.error());
    }

    Journal journal;
    std::set<std::string> names;
    for (const auto& c : *sent) {
        journal.collections.push_back(c.name);
        names.insert(c.name);
    }
    for (const auto& c : *theirs) {
        if (!names.contains(c.name))
            journal.drop.push_back(c.name);
    }
    journal.backupName = "a copy";
    if (auto status = WriteJournal(*target, journal); !status) {
        (void)DropStaging(*target);
        return fail(status.error());
    }
    if (auto status = ApplyJournal(*target, journal); !status)
        return fail(status.error());

    // What is now there under the real names, checked once more.
    for (const CollectionEntry& want : *sent) {
        auto got = Digest(*target, want.name, want.name);
        if (!got)
            return fail(got.error());
        if (got->count != want.count || got->sha256 != want.sha256)
            return fail(Fail(kMismatch, "Collection " + Quote(want.name) + " differs on " + where + "."));
        result.collections.push_back(*got);
    }
    Log(options.user, "Database Copy", "Copied to " + target->database() + " on " + where, true);
    return result;
}

} // namespace kivora::backup
