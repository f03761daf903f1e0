/*
 * Opens a backup file as a stream of tar entries and walks it once from front to back. OpenBackup
 * builds the chain of file, optional unsealing, gunzip and tar; WalkBackup moves through the
 * entries and gives each to the visitor as an Entry. Bytes read through an Entry go into its hash,
 * so the visitor must read by that route and not from the tar reader. The other functions take
 * pieces out of an entry or its path. The stream cannot go back, so what a visitor needs must be
 * taken while its entry is current.
 */
#include "utils/backup/reader.h"

#include "utils/backup/files.h"

#include <bson/bson.h>

#include <algorithm>
#include <vector>

namespace kivora::backup::detail {

Result<Opened> OpenBackup(const std::string& path, const std::string& passphrase)
{
    Opened opened;
    opened.file = std::make_unique<QFile>(Q(path));
    if (!opened.file->open(QIODevice::ReadOnly))
        return std::unexpected(Fail(archive::kIo, "Cannot open " + path + ": " +
                                                      opened.file->errorString().toStdString()));
    // Peeking leaves the position at 0, so the chain built below still reads the file from its
    // first byte.
    const QByteArray head = opened.file->peek(8);
    ByteSource source = FileSource(*opened.file);
    if (archive::IsSealMagic(head.toStdString())) {
        // A sealed file ends with its end mark; without it the file was cut short.
        const qint64 size = opened.file->size();
        // The offset where the end mark starts. If the mark were 8 bytes long, a file of 1000
        // bytes would give 992. Zero or less means there is no room for anything before the mark.
        const qint64 end = size - static_cast<qint64>(archive::kSealEnd.size());
        if (end <= 0 || !opened.file->seek(end) ||
            opened.file->read(static_cast<qint64>(archive::kSealEnd.size())) !=
                QByteArray(archive::kSealEnd.data(), static_cast<qsizetype>(archive::kSealEnd.size())) ||
            !opened.file->seek(0))
            return std::unexpected(archive::Truncated());
        // Replaces the plain source with one that stops before the end mark, so Unseal gets only
        // the sealed data. The raw pointer stays valid when Opened is moved, because the QFile
        // itself is on the heap.
        source = [file = opened.file.get(), end](char* buffer, std::size_t n) -> Result<std::size_t> {
            // With end at 992, the position at 990 and 4096 bytes asked for, this gives 2; the
            // next call gives 0, the end of the stream.
            const qint64 want = std::min<qint64>(static_cast<qint64>(n), end - file->pos());
            if (want <= 0)
                return 0;
            const qint64 got = file->read(buffer, want);
            if (got < 0)
                return std::unexpected(Fail(archive::kIo, "Cannot read " + file->fileName().toStdString()));
            return static_cast<std::size_t>(got);
        };
        // Asked only after the end mark was found, so a file cut short is reported as such and not
        // as needing a passphrase.
        if (passphrase.empty())
            return std::unexpected(
                Fail(archive::kNeedsPassphrase, "This backup is encrypted: its passphrase is needed."));
        auto unsealed = archive::Unseal(std::move(source), passphrase);
        if (!unsealed)
            return std::unexpected(unsealed.error());
        source = std::move(*unsealed);
    } else if (!head.startsWith(QByteArray(archive::kGzipMagic.data(), 2))) {
        return std::unexpected(Fail(archive::kNotABackup, head.isEmpty() ? "The backup file is empty."
                                                                          : "This file is not a Kivora Finance backup."));
    }
    // The tar reader draws on the file through this chain. Opened declares the file first, so on
    // destruction the reader goes before the file it reads from.
    opened.tar = std::make_unique<archive::TarReader>(archive::Gunzip(std::move(source)));
    return opened;
}

Result<std::size_t> Entry::Read(char* buffer, std::size_t size)
{
    auto n = tar_.Read(buffer, size);
    // Hashes just the bytes handed out, in stream order, so the digest does not depend on how the
    // reads were sized.
    if (n && *n > 0)
        sha_.Add({buffer, *n});
    return n;
}

ByteSource Entry::Source()
{
    // The source holds a pointer to this Entry and must not outlive it. Sources made from one
    // Entry share its position and hash.
    return [this](char* buffer, std::size_t size) { return Read(buffer, size); };
}

// If the visitor took 100 bytes of an entry of 1000, the other 900 are read and hashed here.
Result<std::string> Entry::Finish()
{
    std::vector<char> buffer(kPiece);
    for (;;) {
        auto n = Read(buffer.data(), buffer.size());
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            return sha_.HexDigest();
    }
}

Result<Walked> WalkBackup(const std::string& path, const std::string& passphrase, const Progress& progress,
                          const EntryVisitor& visit)
{
    auto opened = OpenBackup(path, passphrase);
    if (!opened)
        return std::unexpected(opened.error());
    archive::TarReader& tar = *opened->tar;
    // Kept at 1 or more so that the reported total is never zero.
    const qint64 fileSize = std::max<qint64>(1, opened->file->size());
    Walked walked;
    for (;;) {
        auto more = tar.Next();
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            break;
        // Progress is measured by the position in the file as stored, not by unpacked bytes,
        // because fileSize is the stored size too.
        if (progress && !Report(progress, "Checking " + tar.Path(), opened->file->pos(), fileSize))
            return std::unexpected(Cancelled());
        Entry entry(tar);
        // These two are kept for the caller and do not reach the visitor. They are read through
        // the Entry, so they are hashed like the rest.
        if (entry.Path() == kManifestName || entry.Path() == kManifestChecksumName) {
            const bool checksum = entry.Path() == kManifestChecksumName;
            auto text = ReadSmall(entry, checksum ? kMaxChecksumBytes : kMaxManifestBytes);
            if (!text)
                return std::unexpected(text.error());
            (checksum ? walked.manifestChecksum : walked.manifestText) = std::move(*text);
        } else if (visit) {
            if (auto status = visit(entry); !status)
                return std::unexpected(status.error());
        }
        auto sha = entry.Finish();
        if (!sha)
            return std::unexpected(sha.error());
        // The first entry of a path stays in the map; a later one only adds its path to the
        // repeated list. Path and size come from the tar reader, so they must be taken before Next
        // moves on.
        if (!walked.entries.emplace(entry.Path(), Seen{entry.Size(), *sha}).second)
            walked.repeated.push_back(entry.Path());
    }
    // Anything wrong after the last entry still fails the walk, even though each entry was read.
    if (auto status = tar.Finish(); !status)
        return std::unexpected(status.error());
    return walked;
}

Status EachRawDocument(Entry& entry, const std::function<Status(std::string_view)>& visit)
{
    std::string document;
    // Bytes of the entry not yet accounted for. The loop ends well only when the documents fill
    // the entry exactly; 3 stray bytes at the end count as a document cut short.
    std::uint64_t left = entry.Size();
    while (left > 0) {
        char lengthBytes[4];
        auto n = archive::ReadFull(entry.Source(), lengthBytes, 4);
        if (!n)
            return std::unexpected(n.error());
        if (*n < 4)
            return std::unexpected(archive::Damaged("a document is cut short"));
        std::uint32_t length = 0;
        // BSON lengths are little-endian, so the highest byte is taken first: 2A 01 00 00 gives
        // 0x12A, or 298.
        for (int i = 3; i >= 0; --i)
            length = (length << 8) | static_cast<unsigned char>(lengthBytes[i]);
        // The length counts its own 4 bytes and the closing zero, so 5 is the smallest document.
        // The check comes before the buffer grows, so a bad length cannot cause a huge allocation.
        if (length < 5 || length > kMaxDocumentBytes || length > left)
            return std::unexpected(archive::Damaged("a document's length is not valid"));
        // The length bytes belong to the document and are put back in front. The buffer is reused,
        // so the view given to the visitor is good only during that call.
        document.assign(lengthBytes, 4);
        document.resize(length);
        auto body = archive::ReadFull(entry.Source(), document.data() + 4,
                                      length - 4);
        if (!body)
            return std::unexpected(body.error());
        if (*body < length - 4)
            return std::unexpected(archive::Damaged("a document is cut short"));
        left -= length;
        if (auto status = visit(document); !status)
            return status;
    }
    return Ok();
}

bool ValidDocument(std::string_view raw)
{
    bson_t doc;
    // No copy is made: doc points into raw. This already fails when the length in the bytes
    // differs from the size given.
    if (!bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()))
        return false;
    return bson_validate(&doc, BSON_VALIDATE_NONE, nullptr);
}

Result<std::string> ReadSmall(Entry& entry, std::uint64_t limit)
{
    // Checked against the declared size before the string is allocated.
    if (entry.Size() > limit)
        return std::unexpected(archive::Damaged("the entry " + entry.Path() + " is too large"));
    std::string content(entry.Size(), '\0');
    auto n = archive::ReadFull(entry.Source(), content.data(), content.size());
    if (!n)
        return std::unexpected(n.error());
    return content;
}

std::optional<std::pair<std::string, std::string>> CollectionPath(const std::string& path, const char* extension)
{
    const std::string ext(extension);
    const auto slash = path.find('/');
    // Exactly one slash is allowed, and not in first place.
    if (slash == std::string::npos || slash == 0 || path.find('/', slash + 1) != std::string::npos)
        return std::nullopt;
    // Something must stand between the slash and the extension, so "books/.bson" is refused. For
    // "books/entries.bson" the slash is at 5 and the size is 18, which leaves 7 characters:
    // "entries".
    if (path.size() <= slash + 1 + ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
        return std::nullopt;
    return std::make_pair(path.substr(0, slash), path.substr(slash + 1, path.size() - slash - 1 - ext.size()));
}

} // namespace kivora::backup::detail
