#pragma once

// The byte streams a backup file is made of, each written once: a tar of entries, compressed
// with gzip, optionally sealed with a passphrase. Writers push bytes down a chain of sinks;
// readers pull them up a chain of sources. Everything streams in small chunks, so memory stays
// flat however large the books are.
//
// A sealed file: a header (the Argon2id parameters, never more than 19 MiB, two passes, one lane;
// the salt; a check value that tells a wrong passphrase; the SHA-256 of all that, which tells a
// damaged header), then chunks of at most 64 KiB of the gzip stream, each
// encrypted and authenticated with ChaCha20-Poly1305 under a key derived from the passphrase
// with Argon2id. Each chunk's nonce carries its number and whether it is the last, and every
// chunk authenticates the header, so reordered, dropped, cut-off or altered chunks all fail.

#include "utils/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kivora::archive {

// Codes of the errors a damaged or unreadable backup gives, so callers can tell them apart.
inline constexpr int kTruncated = -20;
inline constexpr int kDamaged = -21;
inline constexpr int kWrongPassphrase = -22;
inline constexpr int kNeedsPassphrase = -23;
inline constexpr int kNotABackup = -24;
inline constexpr int kCancelled = -25;
inline constexpr int kIo = -26;

Error Truncated();
Error Damaged(const std::string& detail);

using ByteSink = std::function<Status(std::string_view bytes)>;
// Fills up to `size` bytes at `buffer`; 0 at the end of the stream.
using ByteSource = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Reads exactly `size` bytes unless the stream ends first; yields how many were read.
Result<std::size_t> ReadFull(const ByteSource& source, char* buffer, std::size_t size);

// gzip compression onto `out`.
class GzipWriter
{
public:
    explicit GzipWriter(ByteSink out);
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;
    Status Write(std::string_view bytes);
    Status Finish();

private:
    Status Pump(int flush);
    struct State;
    std::unique_ptr<State> state_;
};

// gzip decompression of `in`: a stream cut short is kTruncated, a bad one kDamaged.
ByteSource Gunzip(ByteSource in);

// Passphrase sealing onto `out`.
class SealWriter
{
public:
    static Result<std::unique_ptr<SealWriter>> Start(const std::string& passphrase, ByteSink out);
    ~SealWriter();
    Status Write(std::string_view bytes);
    Status Finish();

private:
    SealWriter();
    Status SealChunk(bool last);
    struct State;
    std::unique_ptr<State> state_;
};

// The present sealed layout; the first one (no header checksum) is still read.
inline constexpr std::string_view kSealMagic{"KVBKENC\x02", 8};
inline constexpr std::string_view kSealMagicV1{"KVBKENC\x01", 8};
bool IsSealMagic(std::string_view head);
inline constexpr std::string_view kGzipMagic{"\x1f\x8b", 2};
// Closes a sealed file after its last chunk, so a file cut short anywhere is told apart from one
// altered. `Unseal` expects its source to stop before it.
inline constexpr std::string_view kSealEnd{"KVBKEND\x01", 8};

// Opening a sealed stream (the magic already recognised and consumed by `in`'s owner is not
// assumed: `in` starts at the magic). kWrongPassphrase when the passphrase does not fit.
Result<ByteSource> Unseal(ByteSource in, const std::string& passphrase);

// ustar entries with pax names for long paths.
class TarWriter
{
public:
    explicit TarWriter(ByteSink out, std::int64_t mtime);
    // The header of an entry of `size` bytes; exactly `size` bytes of Data follow.
    Status Begin(const std::string& path, std::uint64_t size);
    Status Data(std::string_view bytes);
    Status End(); // pads the entry to a whole block
    Status Add(const std::string& path, std::string_view content);
    Status Finish();

private:
    Status Header(const std::string& name, std::uint64_t size, char type);
    ByteSink out_;
    std::int64_t mtime_;
    std::uint64_t written_ = 0;
};

// Walks the entries of a tar stream. Next yields false after the last entry.
class TarReader
{
public:
    explicit TarReader(ByteSource in);
    Result<bool> Next();
    // Once Next has yielded false: reads the stream to its end, where only the zeros closing the
    // archive may be, so the checks at the ends of the streams underneath (the gzip checksum and
    // length, anything after the compressed stream, the seal's last chunk) are made too.
    Status Finish();
    const std::string& Path() const { return path_; }
    std::uint64_t Size() const { return size_; }
    // The current entry's bytes; 0 at its end.
    Result<std::size_t> Read(char* buffer, std::size_t size);

private:
    Status SkipRest();
    ByteSource in_;
    std::string path_;
    std::uint64_t size_ = 0, left_ = 0, padding_ = 0;
};

// SHA-256 of a byte stream, written in pieces.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    void Add(std::string_view bytes);
    std::string HexDigest(); // lower-case hex; the object starts over afterwards
private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kivora::archive
