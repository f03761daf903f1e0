/*
 * Streams the collections of a database, and the pictures and sequence file of a working folder,
 * into one compressed tar file, sealed when there is a passphrase. BackupFrom prepares the folder,
 * the name and the manifest; WriteFile builds the chain of writers and runs WriteEntries through
 * it. The steps share a Writing and fill its manifest as they go, which is why the manifest is
 * written after all it describes. Collections precede pictures, because the documents tell which
 * pictures are needed. The file appears under its name only after the last step has succeeded.
 */
#include "utils/backup/writer.h"

#include "utils/backup/files.h"
#include "utils/backup/manifest.h"
#include "utils/backup/server.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <memory>
#include <set>
#include <vector>

namespace kivora::backup {
namespace {

using namespace detail;

// The chain a backup file is written through: tar, gzip, the seal when there is a passphrase, the file.
struct Chain
{
    // Each writer passes its bytes to the one declared above it. Members are destroyed in reverse
    // order, so a writer goes before the one it points to. Null when there is no passphrase.
    std::unique_ptr<archive::SealWriter> seal;
    std::unique_ptr<archive::GzipWriter> gzip;
    std::unique_ptr<archive::TarWriter> tar;

    // Closes from the tar inwards: the tar's end blocks must still pass through gzip, and gzip's
    // trailer through the seal. Another order would cut the file short. Call it once, after the
    // last entry.
    Status Finish()
    {
        if (auto s = tar->Finish(); !s)
            return s;
        if (auto s = gzip->Finish(); !s)
            return s;
        if (seal)
            return seal->Finish();
        return Ok();
    }
};

// Builds the chain from the file upwards, since each writer needs its sink when it is made. The
// file must outlive the chain.
Result<Chain> StartChain(QSaveFile& file, const std::string& passphrase, std::int64_t now)
{
    Chain chain;
    ByteSink toFile = FileSink(file);
    if (!passphrase.empty()) {
        auto started = archive::SealWriter::Start(passphrase, toFile);
        if (!started)
            return std::unexpected(started.error());
        chain.seal = std::move(*started);
    }
    // The sinks capture plain pointers to the writers and not the local `chain`, which is moved
    // away on return; the writers stay where they are on the heap.
    archive::SealWriter* seal = chain.seal.get();
    chain.gzip = std::make_unique<archive::GzipWriter>(
        seal ? ByteSink([seal](std::string_view b) { return seal->Write(b); }) : toFile);
    chain.tar = std::make_unique<archive::TarWriter>(
        [gzip = chain.gzip.get()](std::string_view b) { return gzip->Write(b); }, now);
    return chain;
}

// What the writing of one backup shares between its steps.
struct Writing
{
    // The references point at the locals and arguments of BackupFrom, so a Writing must not
    // outlive that call.
    const BackupOptions& options;
    const Target& target;
    QDir& folder;
    Manifest& manifest;
    // Borrowed from the chain in WriteFile, and null until it is set there; no entry can be
    // written before.
    archive::TarWriter* tar = nullptr;
    // A set, so a picture named by several documents is written once.
    std::set<std::string> pictures;
    // Documents, summed over the collections. The total is counted beforehand, so `done` can pass
    // it when documents are added meanwhile.
    std::int64_t done = 0, total = 0;
};

// Copies `size` bytes of `in` into the current tar entry, hashing them when `sha` is given.
Status CopyEntry(QFile& in, std::uint64_t size, archive::TarWriter& tar, archive::Sha256* sha, const std::string& what)
{
    std::vector<char> buffer(kPiece);
    std::uint64_t copied = 0;
    // The entry's header already states `size`, so exactly that many bytes must follow: what the
    // file gained since is left out. With a buffer of 4 and a size of 10, the reads ask for at
    // most 4, 4 and 2 bytes.
    while (copied < size) {
        const qint64 n = in.read(buffer.data(), static_cast<qint64>(std::min<std::uint64_t>(buffer.size(), size - copied)));
        // Zero means the file ended before `size`, a negative number that reading failed. Both
        // must stop the copy: after a zero the loop would never end.
        if (n <= 0)
            return std::unexpected(Fail(archive::kIo, "Cannot read " + what));
        if (sha)
            sha->Add({buffer.data(), static_cast<std::size_t>(n)});
        if (auto s = tar.Data({buffer.data(), static_cast<std::size_t>(n)}); !s)
            return s;
        copied += static_cast<std::uint64_t>(n);
    }
    return tar.End();
}

Status WriteCollection(Writing& w, const CollectionInfo& info)
{
    auto indexes = Indexes(w.target, info.name);
    if (!indexes)
        return std::unexpected(indexes.error());
    const std::string dir = w.manifest.database + "/";
    const std::string metadata = MetadataJson(info, *indexes);
    // The hash is taken from the very string that goes into the tar, so verifying can compare the
    // entry byte for byte.
    w.manifest.metadataSha256[info.name] = Sha256Of(metadata);
    if (auto status = w.tar->Add(dir + info.name + ".metadata.json", metadata); !status)
        return status;

    // The size goes in the entry's header, so the documents wait in a spool file first.
    QTemporaryFile spool(w.folder.filePath(QStringLiteral(".kivora-spool-XXXXXX")));
    if (!spool.open())
        return std::unexpected(Fail(archive::kIo, "Cannot make a temporary file in " + w.options.folder));
    CollectionEntry entry{info.name, 0, {}, 0};
    archive::Sha256 sha;
    ByteSink toSpool = FileSink(spool);
    auto status = EachDocument(w.target, info.name, [&](const bson_t* doc) -> Status {
        // A view into the document's own memory, used only within this call; nothing here may keep
        // it.
        const std::string_view raw(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
        sha.Add(raw);
        entry.bytes += raw.size();
        ++entry.count;
        CollectPictures(doc, w.pictures);
        // Reports at every 500th document, counted across collections: after one of 300 documents,
        // the next report from here falls on the 200th of the following one. A false from Report
        // cancels the backup.
        if (++w.done % 500 == 0 && !Report(w.options.progress, "Backing up " + info.name, w.done, w.total))
            return std::unexpected(Cancelled());
        return toSpool(raw);
    });
    if (!status)
        return status;
    entry.sha256 = sha.HexDigest();
    // The documents may still sit in the buffer, and the position is at the end; without the
    // rewind the copy would find nothing to read.
    if (!spool.flush() || !spool.seek(0))
        return std::unexpected(Fail(archive::kIo, "Cannot read back a temporary file"));
    if (auto s = w.tar->Begin(dir + info.name + ".bson", entry.bytes); !s)
        return s;
    // No hash is asked for here: the documents were hashed on their way into the spool.
    if (auto s = CopyEntry(spool, entry.bytes, *w.tar, nullptr, "a temporary file back"); !s)
        return s;
    w.manifest.collections.push_back(entry);
    // Reports once more per collection, so that one with fewer than 500 documents also shows up
    // and can be cancelled.
    if (!Report(w.options.progress, "Backing up " + info.name, w.done, w.total))
        return std::unexpected(Cancelled());
    return Ok();
}

Status WritePictures(Writing& w)
{
    if (w.options.workingFolder.empty())
        return Ok();
    const QDir working(Q(w.options.workingFolder));
    std::int64_t pictureNumber = 0;
    for (const std::string& picture : w.pictures) {
        if (!Report(w.options.progress, "Backing up pictures", ++pictureNumber,
                    static_cast<std::int64_t>(w.pictures.size())))
            return std::unexpected(Cancelled());
        QFile in(working.filePath(Q(picture)));
        // A picture that is gone or cannot be opened does not fail the backup: its name is noted
        // in the manifest and the rest goes on. Once its entry has begun, a read error is fatal,
        // since the header can't be taken back.
        if (!QFileInfo(in.fileName()).isFile() || !in.open(QIODevice::ReadOnly)) {
            w.manifest.missingPictures.push_back(picture);
            continue;
        }
        const std::uint64_t size = static_cast<std::uint64_t>(in.size());
        if (auto s = w.tar->Begin(picture, size); !s)
            return s;
        archive::Sha256 sha;
        if (auto s = CopyEntry(in, size, *w.tar, &sha, "the picture " + picture); !s)
            return s;
        w.manifest.pictures.push_back({picture, sha.HexDigest(), size});
    }
    return Ok();
}

Status WriteSequence(Writing& w)
{
    if (w.options.workingFolder.empty())
        return Ok();
    QFile sequence(QDir(Q(w.options.workingFolder)).filePath(kSequenceName));
    // Having no sequence file is normal: hasAccountSequence is left as it was. One that exists but
    // can't be opened, or is larger than kMaxSequenceBytes, fails the backup, unlike a missing
    // picture.
    if (!sequence.exists())
        return Ok();
    if (!sequence.open(QIODevice::ReadOnly) || sequence.size() > static_cast<qint64>(kMaxSequenceBytes))
        return std::unexpected(Fail(archive::kIo, "Cannot read " + std::string(kSequenceName)));
    const QByteArray content = sequence.readAll();
    w.manifest.hasAccountSequence = true;
    w.manifest.accountSequenceSha256 = Sha256Of({content.constData(), static_cast<std::size_t>(content.size())});
    return w.tar->Add(kSequenceName, {content.constData(), static_cast<std::size_t>(content.size())});
}

Status WriteEntries(Writing& w, const std::vector<CollectionInfo>& collections)
{
    for (const CollectionInfo& info : collections) {
        if (auto s = WriteCollection(w, info); !s)
            return s;
    }
    // Must follow the loop: WriteCollection gathers the picture names from the documents.
    if (auto s = WritePictures(w); !s)
        return s;
    if (auto s = WriteSequence(w); !s)
        return s;
    // Serialised once, after the last change to the manifest. The final newline is part of the
    // hashed text; the one after the checksum below is not, and ManifestOf trims it.
    const std::string manifest = ToJson(w.manifest).dump(2) + "\n";
    if (auto s = w.tar->Add(kManifestName, manifest); !s)
        return s;
    return w.tar->Add(kManifestChecksumName, Sha256Of(manifest) + "\n");
}

Manifest NewManifest(std::int64_t now, const std::string& database)
{
    Manifest manifest;
    manifest.program = "kivora-finance";
    manifest.version = ProgramVersion();
    manifest.created = UtcTime(now);
    manifest.createdLocal = LocalTime(now, "%Y-%m-%d %H:%M:%S");
    manifest.database = database;
    return manifest;
}

// Writes the file at `path` whole, or nothing at all; yields its size.
Result<std::uint64_t> WriteFile(const std::string& path, Writing& w, const std::vector<CollectionInfo>& collections,
                                std::int64_t now)
{
    QSaveFile file(Q(path));
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(Fail(archive::kIo, "Cannot write " + path + ": " + file.errorString().toStdString()));
    file.setPermissions(kPrivateFile); // private from its first byte
    // With the fallback, Qt would write straight to `path` when it can't make its temporary file,
    // and a failure could leave half a backup there.
    file.setDirectWriteFallback(false);
    auto chain = StartChain(file, w.options.passphrase, now);
    if (!chain) {
        file.cancelWriting();
        return std::unexpected(chain.error());
    }
    w.tar = chain->tar.get();
    auto status = WriteEntries(w, collections);
    // The chain is finished only when all entries went in; otherwise the file is thrown away and
    // its ending does not matter.
    if (status)
        status = chain->Finish();
    if (!status) {
        file.cancelWriting();
        return std::unexpected(status.error());
    }
    // Must come before the commit, which closes the file and renames it to `path`.
    auto bytes = Sync(file);
    if (!bytes) {
        file.cancelWriting();
        return std::unexpected(bytes.error());
    }
    if (!file.commit())
        return std::unexpected(Fail(archive::kIo, "Cannot write " + path + ": " + file.errorString().toStdString()));
    QFile::setPermissions(Q(path), kPrivateFile);
    return *bytes;
}

} // namespace

Result<BackupResult> detail::BackupFrom(const Target& target, const BackupOptions& options)
{
    // Logs each failure on its way out, except a cancel, which is the user's own choice.
    auto fail = [&](Error error) -> Result<BackupResult> {
        if (error.code != archive::kCancelled)
            Log(options.user, "Backup", "Backup failed: " + error.message, false);
        return std::unexpected(std::move(error));
    };

    const std::int64_t now = Now();
    QDir folder(Q(options.folder));
    if (options.folder.empty() || !MakePrivateFolder(folder))
        return fail(Fail(archive::kIo, "Cannot make the backup folder " + options.folder));
    const std::string path = UniquePath(folder, FileStem(now), now, options.suffix,
                                        options.passphrase.empty() ? ".tar.gz" : ".tar.gz.enc");
    Manifest manifest = NewManifest(now, target.database());

    auto collections = ListCollections(target);
    if (!collections)
        return fail(collections.error());
    std::int64_t total = 0;
    // The total only feeds the progress display, so a collection that can't be counted adds 0 and
    // does not stop the backup.
    for (const auto& info : *collections)
        total += Count(target, info.name).value_or(0);

    Writing w{options, target, folder, manifest, nullptr, {}, 0, total};
    auto bytes = WriteFile(path, w, *collections, now);
    if (!bytes)
        return fail(bytes.error());

    // The manifest is complete by now and is moved out; `w` still refers to the emptied one and
    // must not be used after this.
    BackupResult result{path, *bytes, std::move(manifest), {}, {}};
    // The backup already stands at `path`, so a failed second copy is told in the result and in
    // the log, and the call still succeeds.
    if (!options.secondFolder.empty()) {
        auto copied = CopyInto(path, options.secondFolder);
        if (copied)
            result.secondCopy = *copied;
        else
            result.secondCopyError = copied.error().message;
    }
    Log(options.user, "Backup", "Backup written to " + QFileInfo(Q(path)).fileName().toStdString() +
                                    (result.secondCopyError.empty() ? "" : "; second copy failed"),
        true);
    return result;
}

// The restore check is made here and not in BackupFrom, so whoever calls that one directly must
// decide for themselves whether the target may be read.
Result<BackupResult> Backup(const BackupOptions& options)
{
    auto target = Ours();
    if (!target)
        return std::unexpected(target.error());
    // Books half-way through a restore on another desk are no books to keep.
    if (auto free = restore::CheckWritable(); !free)
        return std::unexpected(free.error());
    return BackupFrom(*target, options);
}

} // namespace kivora::backup
