/*
 * Packs byte streams into a tar archive, compresses them with gzip and encrypts them under a
 * passphrase, and undoes each of these steps on the way back. Writers push their output into a
 * ByteSink and readers pull from a ByteSource, so the layers can be stacked without holding a
 * whole archive in memory. A source that yields 0 bytes has ended, and a short read is not an
 * error in itself. Each writer needs its Finish call, the tar layer's first and the outermost
 * layer's last, because that call emits the closing bytes the matching reader insists on. Botan
 * exceptions caught here come back as error values.
 */
#include "utils/archive.h"

#include <botan/aead.h>
#include <botan/auto_rng.h>
#include <botan/hash.h>
#include <botan/pwdhash.h>
#include <botan/version.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>
#include <cstring>
#include <vector>

namespace kivora::archive {
namespace {

// Working buffer size for gzip, and also the plaintext size of a sealed chunk. The second use is
// part of the file format: Unseal cuts its input at kChunk + kTagBytes, so another value here
// would make existing sealed files unreadable.
constexpr std::size_t kChunk = 64 * 1024;

// Argon2id at the OWASP recommendation (19 MiB, two passes), recorded in each file. A file may name
// these or less, never more: a header asking for more was not written by us.
constexpr std::uint32_t kArgonMemoryKiB = 19456, kArgonPasses = 2, kArgonLanes = 1;
// These sizes fix the header layout: magic at 0, three cost numbers at 8, 12 and 16, salt at 20,
// nonce prefix at 36, check value at 43, and in the present layout the sum at 75.
constexpr std::size_t kSaltBytes = 16, kNoncePrefixBytes = 7, kCheckBytes = 32, kTagBytes = 16;
// The first header, and the present one, which ends with the SHA-256 of what comes before it so a
// damaged header is told from a wrong passphrase.
constexpr std::size_t kHeaderV1Bytes = 8 + 12 + kSaltBytes + kNoncePrefixBytes + kCheckBytes;
constexpr std::size_t kHeaderSumBytes = 32;
// 75 bytes for the first layout plus 32 for the sum makes 107.
constexpr std::size_t kHeaderBytes = kHeaderV1Bytes + kHeaderSumBytes;

// Writes the highest byte first, whatever the byte order of the machine, so files can move between
// platforms: 19456 is 0x4C00 and becomes 00 00 4C 00.
void PutU32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}
std::uint32_t GetU32(const std::uint8_t* at)
{
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

Error IoError(const std::string& text)
{
    return {kIo, text};
}

// 32 bytes of key and 32 of check value; the check tells a wrong passphrase from damage.
Result<std::array<std::uint8_t, 64>> DeriveKey(const std::string& passphrase, const std::uint8_t* salt,
                                              std::uint32_t memory, std::uint32_t passes, std::uint32_t lanes)
{
    // A crafted header could ask for gigabytes and minutes; nothing beyond what we write is accepted.
    if (lanes < 1 || lanes > kArgonLanes || memory < 8 * lanes || memory > kArgonMemoryKiB || passes < 1 ||
        passes > kArgonPasses)
        return std::unexpected(Damaged("its encryption header asks for more memory or time than a backup ever uses"));
    // Botan reports failure by throwing, an allocation it can't get included; the caller sees an
    // ordinary error instead.
    try {
        auto family = Botan::PasswordHashFamily::create_or_throw("Argon2id");
        auto hash = family->from_params(memory, passes, lanes);
        std::array<std::uint8_t, 64> out{};
        hash->derive_key(out.data(), out.size(), passphrase.data(), passphrase.size(), salt, kSaltBytes);
        return out;
    } catch (const std::exception& e) {
        return std::unexpected(IoError(std::string("cannot derive the key: ") + e.what()));
    }
}

// The two branches differ only in how the Botan major versions spell the direction; the cipher is
// the same, so files written with either can be read with the other.
std::unique_ptr<Botan::AEAD_Mode> NewAead(bool encrypt)
{
#if BOTAN_VERSION_MAJOR >= 3
    return Botan::AEAD_Mode::create_or_throw("ChaCha20Poly1305",
                                             encrypt ? Botan::Cipher_Dir::Encryption : Botan::Cipher_Dir::Decryption);
#else
    return Botan::AEAD_Mode::create_or_throw("ChaCha20Poly1305", encrypt ? Botan::ENCRYPTION : Botan::DECRYPTION);
#endif
}

// Seven bytes of prefix, four of counter and one for the last mark fill the 12 bytes. The third
// chunk, if it closes the file, gets the prefix, then 00 00 00 02, then 01. Since position and
// last mark are part of the nonce, a chunk that was moved, or a middle one posing as the end,
// fails its tag.
std::array<std::uint8_t, 12> Nonce(const std::uint8_t* prefix, std::uint32_t counter, bool last)
{
    std::array<std::uint8_t, 12> nonce{};
    std::memcpy(nonce.data(), prefix, kNoncePrefixBytes);
    PutU32(nonce.data() + kNoncePrefixBytes, counter);
    nonce[11] = last ? 1 : 0;
    return nonce;
}

// Covers the first 75 bytes only; the sum itself is stored right after them and can't be part of
// its own input.
std::array<std::uint8_t, kHeaderSumBytes> HeaderSum(const std::uint8_t* header)
{
    std::array<std::uint8_t, kHeaderSumBytes> sum{};
    auto sha = Botan::HashFunction::create_or_throw("SHA-256");
    sha->update(header, kHeaderV1Bytes);
    sha->final(sum.data());
    return sum;
}

// Turns zlib's two trailer messages into plain words and passes other text through. zlib may leave
// its message null, which is treated as empty.
std::string CheckFailure(const char* message)
{
    const std::string text = message ? message : "";
    if (text == "incorrect data check")
        return "the checksum at its end does not match its contents";
    if (text == "incorrect length check")
        return "the length recorded at its end does not match its contents";
    return "its compressed data do not check out (" + (text.empty() ? std::string("bad compressed data") : text) + ")";
}

} // namespace

// A head shorter than 8 bytes is simply no match, so callers may pass whatever they managed to
// read.
bool IsSealMagic(std::string_view head)
{
    return head.size() >= 8 && (head.substr(0, 8) == kSealMagic || head.substr(0, 8) == kSealMagicV1);
}

Error Truncated()
{
    return {kTruncated, "The backup file is truncated: it ends before its last part."};
}

Error Damaged(const std::string& detail)
{
    return {kDamaged, "The backup file is damaged: " + detail + "."};
}

// A source may hand over less than was asked, so this asks again until the buffer is full or the
// source ends. The count returned is below size only at the end of the input; callers compare the
// two to detect a cut file.
Result<std::size_t> ReadFull(const ByteSource& source, char* buffer, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        auto n = source(buffer + got, size - got);
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            break;
        got += *n;
    }
    return got;
}

// ---- gzip ----

struct GzipWriter::State
{
    // zlib's internal state points back at this struct, so it must not move between calls; keeping
    // State on the heap ensures that.
    z_stream z{};
    ByteSink out;
    bool open = false;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kChunk);
};

GzipWriter::GzipWriter(ByteSink out) : state_(std::make_unique<State>())
{
    state_->out = std::move(out);
    // 15 asks for the largest window and the added 16 for a gzip header and trailer instead of
    // zlib's own. When this fails, open stays false and Write and Finish report it, since a
    // constructor can't return an error.
    state_->open = deflateInit2(&state_->z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipWriter::~GzipWriter()
{
    if (state_->open)
        deflateEnd(&state_->z);
}

// Runs deflate until it has no more to give. A completely filled output buffer means more may be
// waiting, so the loop goes round again. With Z_FINISH it continues until zlib reports the
// stream's end.
Status GzipWriter::Pump(int flush)
{
    z_stream& z = state_->z;
    do {
        z.next_out = state_->buffer.data();
        z.avail_out = static_cast<uInt>(state_->buffer.size());
        const int rc = deflate(&z, flush);
        // Z_BUF_ERROR is deliberately not treated as a failure: it only says there was nothing to
        // do, as when the previous round filled the buffer exactly.
        if (rc == Z_STREAM_ERROR)
            return std::unexpected(IoError("compression failed"));
        const std::size_t produced = state_->buffer.size() - z.avail_out;
        if (produced > 0) {
            if (auto status = state_->out({reinterpret_cast<const char*>(state_->buffer.data()), produced}); !status)
                return status;
        }
        if (flush == Z_FINISH && rc == Z_STREAM_END)
            break;
    } while (z.avail_out == 0 || (flush == Z_FINISH));
    return Ok();
}

Status GzipWriter::Write(std::string_view bytes)
{
    if (!state_->open)
        return std::unexpected(IoError("compression is not available"));
    while (!bytes.empty()) {
        // zlib counts input in a 32-bit uInt, so long input is fed in pieces. Pump returns Ok only
        // after the piece is used up, which is why it can be dropped whole below.
        const std::size_t piece = std::min<std::size_t>(bytes.size(), kChunk);
        state_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        state_->z.avail_in = static_cast<uInt>(piece);
        if (auto status = Pump(Z_NO_FLUSH); !status)
            return status;
        bytes.remove_prefix(piece);
    }
    return Ok();
}

Status GzipWriter::Finish()
{
    if (!state_->open)
        return std::unexpected(IoError("compression is not available"));
    // No new input is left at this point; Z_FINISH drains what zlib still holds and adds the gzip
    // checksum and length.
    state_->z.next_in = nullptr;
    state_->z.avail_in = 0;
    return Pump(Z_FINISH);
}

ByteSource Gunzip(ByteSource in)
{
    struct Inflater
    {
        z_stream z{};
        ByteSource in;
        std::vector<char> input = std::vector<char>(kChunk);
        bool ended = false;
        Inflater() { inflateInit2(&z, 15 + 16); }
        ~Inflater() { inflateEnd(&z); }
    };
    // The returned function shares ownership of the state, so the z_stream stays at one address
    // and is released with the last copy of the function.
    auto state = std::make_shared<Inflater>();
    state->in = std::move(in);
    return [state](char* buffer, std::size_t size) -> Result<std::size_t> {
        Inflater& s = *state;
        // A request for 0 bytes must leave here: the loop below waits for output space to shrink,
        // which it could not do from 0.
        if (s.ended || size == 0)
            return 0;
        s.z.next_out = reinterpret_cast<Bytef*>(buffer);
        // One call yields at most kChunk bytes even when more were asked for; ReadFull makes up
        // the difference.
        s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(size, kChunk));
        const uInt wanted = s.z.avail_out;
        // Continues until at least one byte comes out or the stream ends. Inflate can use up
        // input, such as the gzip header, without producing anything, and returning 0 then would
        // look like the end.
        while (s.z.avail_out == wanted) {
            if (s.z.avail_in == 0) {
                auto n = s.in(s.input.data(), s.input.size());
                if (!n)
                    return std::unexpected(n.error());
                // The input ran out before zlib saw the trailer.
                if (*n == 0)
                    return std::unexpected(Truncated());
                s.z.next_in = reinterpret_cast<Bytef*>(s.input.data());
                s.z.avail_in = static_cast<uInt>(*n);
            }
            const int rc = inflate(&s.z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                s.ended = true;
                // Anything after the compressed stream was not written by us.
                char extra = 0;
                // Input already buffered settles the question first; only when there is none is
                // one more byte requested. A second gzip stream appended to the first also counts
                // as extra data.
                const bool trailing = s.z.avail_in > 0 || s.in(&extra, 1).value_or(0) > 0;
                if (trailing)
                    return std::unexpected(Damaged("unexpected data after the compressed stream"));
                break;
            }
            // Z_BUF_ERROR is absent from this list because it only means more input is needed,
            // which the next round fetches.
            if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
                return std::unexpected(Damaged(CheckFailure(s.z.msg)));
        }
        return static_cast<std::size_t>(wanted - s.z.avail_out);
    };
}

// ---- sealing ----

struct SealWriter::State
{
    ByteSink out;
    // Kept for the writer's whole life, since it is authenticated again with each chunk and also
    // holds the nonce prefix.
    std::array<std::uint8_t, kHeaderBytes> header{};
    std::array<std::uint8_t, 32> key{};
    std::unique_ptr<Botan::AEAD_Mode> aead;
    // Plaintext not sealed yet. After a successful Write it holds at most one chunk.
    std::string pending;
    std::uint32_t counter = 0;
};

SealWriter::SealWriter() : state_(std::make_unique<State>()) {}
SealWriter::~SealWriter() = default;

// Builds the header in dependency order: cost numbers and random bytes, then the key derived from
// them, then the check value, and the sum last because it covers all the others. The header
// reaches the sink before any chunk does.
Result<std::unique_ptr<SealWriter>> SealWriter::Start(const std::string& passphrase, ByteSink out)
{
    std::unique_ptr<SealWriter> writer(new SealWriter);
    State& s = *writer->state_;
    s.out = std::move(out);
    std::uint8_t* h = s.header.data();
    std::memcpy(h, kSealMagic.data(), 8);
    PutU32(h + 8, kArgonMemoryKiB);
    PutU32(h + 12, kArgonPasses);
    PutU32(h + 16, kArgonLanes);
    try {
        Botan::AutoSeeded_RNG rng;
        // Salt and nonce prefix lie side by side, so one call fills all 23 bytes. A new salt per
        // file gives a new key even for a repeated passphrase, which lets the chunk counter start
        // at 0 each time.
        rng.randomize(h + 20, kSaltBytes + kNoncePrefixBytes);
        s.aead = NewAead(true);
    } catch (const std::exception& e) {
        return std::unexpected(IoError(std::string("cannot start encryption: ") + e.what()));
    }
    auto derived = DeriveKey(passphrase, h + 20, kArgonMemoryKiB, kArgonPasses, kArgonLanes);
    if (!derived)
        return std::unexpected(derived.error());
    // The first half of the derived bytes is the key and stays in memory; only the second half is
    // written to the header, as the check value.
    std::memcpy(s.key.data(), derived->data(), 32);
    std::memcpy(h + 20 + kSaltBytes + kNoncePrefixBytes, derived->data() + 32, kCheckBytes);
    try {
        const auto sum = HeaderSum(h);
        std::memcpy(h + kHeaderV1Bytes, sum.data(), kHeaderSumBytes);
    } catch (const std::exception& e) {
        return std::unexpected(IoError(std::string("cannot start encryption: ") + e.what()));
    }
    s.aead->set_key(s.key.data(), s.key.size());
    if (auto status = s.out({reinterpret_cast<const char*>(h), kHeaderBytes}); !status)
        return std::unexpected(status.error());
    return writer;
}

// Seals up to kChunk bytes from the front of pending. Finish adds a 16-byte tag, so a full chunk
// takes 65552 bytes in the file. With nothing pending it still emits a chunk, a bare tag, so an
// empty input also has a marked last chunk.
Status SealWriter::SealChunk(bool last)
{
    State& s = *state_;
    const std::size_t take = std::min(kChunk, s.pending.size());
    Botan::secure_vector<std::uint8_t> buffer(s.pending.begin(), s.pending.begin() + take);
    const auto nonce = Nonce(s.header.data() + 20 + kSaltBytes, s.counter++, last);
    try {
        // Ties each chunk to this header: changed header bytes, or a chunk taken from another
        // file, make the tag fail on reading.
        s.aead->set_associated_data(s.header.data(), s.header.size());
        s.aead->start(nonce.data(), nonce.size());
        s.aead->finish(buffer);
    } catch (const std::exception& e) {
        return std::unexpected(IoError(std::string("encryption failed: ") + e.what()));
    }
    s.pending.erase(0, take);
    return s.out({reinterpret_cast<const char*>(buffer.data()), buffer.size()});
}

Status SealWriter::Write(std::string_view bytes)
{
    state_->pending.append(bytes);
    // A full chunk goes out only once more follows, so the last chunk is always marked last.
    while (state_->pending.size() > kChunk) {
        if (auto status = SealChunk(false); !status)
            return status;
    }
    return Ok();
}

// Write leaves at most kChunk bytes pending, so a single last chunk takes them all. Nothing may be
// written afterwards, as the reader stops at the chunk marked last.
Status SealWriter::Finish()
{
    if (auto status = SealChunk(true); !status)
        return status;
    return state_->out(kSealEnd);
}

namespace {

// Reads and checks the header of either layout; yields it and its length.
Result<std::pair<std::array<std::uint8_t, kHeaderBytes>, std::size_t>> ReadHeader(const ByteSource& in)
{
    // Sized for the longer layout; with the first layout the final 32 bytes stay zero and the
    // returned length tells callers to ignore them.
    std::array<std::uint8_t, kHeaderBytes> header{};
    // The magic is read alone because it decides how long the rest is.
    auto got = ReadFull(in, reinterpret_cast<char*>(header.data()), 8);
    if (!got)
        return std::unexpected(got.error());
    const std::string_view magic(reinterpret_cast<const char*>(header.data()), *got);
    // A file of fewer than 8 bytes ends up here too and is called no backup rather than a
    // truncated one.
    if (!IsSealMagic(magic))
        return std::unexpected(Error{kNotABackup, "This file is not a Kivora Finance backup."});
    const std::size_t length = magic == kSealMagicV1 ? kHeaderV1Bytes : kHeaderBytes;
    auto rest = ReadFull(in, reinterpret_cast<char*>(header.data()) + 8, length - 8);
    if (!rest)
        return std::unexpected(rest.error());
    if (*rest < length - 8)
        return std::unexpected(Truncated());
    // Checked before the key is derived, so a changed salt or cost number is reported as damage.
    // The first layout has no sum to compare.
    if (length == kHeaderBytes) {
        try {
            if (std::memcmp(HeaderSum(header.data()).data(), header.data() + kHeaderV1Bytes, kHeaderSumBytes) != 0)
                return std::unexpected(Damaged("its encryption header was altered"));
        } catch (const std::exception& e) {
            return std::unexpected(IoError(std::string("cannot check the encryption header: ") + e.what()));
        }
    }
    return std::make_pair(header, length);
}

} // namespace

// Header and passphrase are checked at once, so those errors come from this call. Chunks are
// decrypted later, one at a time, as the returned source is read; damage further on therefore
// shows up only in the middle of reading.
Result<ByteSource> Unseal(ByteSource in, const std::string& passphrase)
{
    auto read = ReadHeader(in);
    if (!read)
        return std::unexpected(read.error());
    const auto& [header, headerLength] = *read;
    // Uses the cost numbers stored in the file, not today's constants, so files made with lower
    // settings still open.
    auto derived = DeriveKey(passphrase, header.data() + 20, GetU32(header.data() + 8), GetU32(header.data() + 12),
                             GetU32(header.data() + 16));
    if (!derived)
        return std::unexpected(derived.error());
    if (std::memcmp(derived->data() + 32, header.data() + 20 + kSaltBytes + kNoncePrefixBytes, kCheckBytes) != 0)
        return std::unexpected(Error{kWrongPassphrase, "The passphrase is wrong."});

    struct Opener
    {
        ByteSource in;
        std::array<std::uint8_t, kHeaderBytes> header{};
        // The length of the header as stored, 75 or 107. The authenticated data must match what
        // the writer used byte for byte, so the unused tail of the array is left out.
        std::size_t headerLength = 0;
        std::unique_ptr<Botan::AEAD_Mode> aead;
        std::vector<char> sealed;  // read ahead: one chunk and one byte more
        // The chunk opened last; offset counts how much of it was already handed out, and the two
        // being equal means another chunk is needed.
        std::string plain;
        std::size_t offset = 0;
        std::uint32_t counter = 0;
        bool done = false;
    };
    auto state = std::make_shared<Opener>();
    state->in = std::move(in);
    state->header = header;
    state->headerLength = headerLength;
    try {
        state->aead = NewAead(false);
        state->aead->set_key(derived->data(), 32);
    } catch (const std::exception& e) {
        return std::unexpected(IoError(std::string("cannot start decryption: ") + e.what()));
    }

    // Tries one chunk under a given last mark. It leaves the counter alone and sets plain only
    // once the tag has been verified, so a failed try can be repeated with the other mark and no
    // unverified bytes get out.
    auto open = [](Opener& s, std::string_view chunk, bool last) -> bool {
        Botan::secure_vector<std::uint8_t> buffer(chunk.begin(), chunk.end());
        const auto nonce = Nonce(s.header.data() + 20 + kSaltBytes, s.counter, last);
        try {
            s.aead->set_associated_data(s.header.data(), s.headerLength);
            s.aead->start(nonce.data(), nonce.size());
            s.aead->finish(buffer);
        } catch (const std::exception&) {
            return false;
        }
        s.plain.assign(reinterpret_cast<const char*>(buffer.data()), buffer.size());
        return true;
    };

    return ByteSource([state, open](char* buffer, std::size_t size) -> Result<std::size_t> {
        Opener& s = *state;
        // A loop rather than a single step, because the last chunk may hold no plaintext; the
        // second round then sees done and reports the end.
        while (s.offset == s.plain.size()) {
            if (s.done)
                return 0;
            const std::size_t full = kChunk + kTagBytes;
            const std::size_t have = s.sealed.size();
            s.sealed.resize(full + 1);
            // The extra byte tells whether anything follows. For 100000 bytes of plaintext the
            // chunks take 65552 and 34480 bytes: the first fill gets 65553, more than one chunk,
            // so it is a middle one; one byte carries over, the next fill brings the total to
            // 34480, and that chunk is the last.
            auto n = ReadFull(s.in, s.sealed.data() + have, full + 1 - have);
            if (!n)
                return std::unexpected(n.error());
            s.sealed.resize(have + *n);
            const bool last = s.sealed.size() <= full;
            // Even an empty chunk has its 16-byte tag, so less than that means the file was cut.
            if (s.sealed.size() < kTagBytes)
                return std::unexpected(Truncated());
            const std::string_view chunk(s.sealed.data(), std::min(full, s.sealed.size()));
            if (!open(s, chunk, last)) {
                // A whole chunk that opens as a middle one means the file was cut at a chunk boundary.
                if (last && chunk.size() == full && open(s, chunk, false))
                    return std::unexpected(Truncated());
                return std::unexpected(Damaged("its encrypted part " + std::to_string(s.counter + 1) +
                                               " was altered"));
            }
            ++s.counter;
            s.offset = 0;
            // Leaves the one byte read ahead, if there was one, as the start of the next chunk.
            s.sealed.erase(s.sealed.begin(), s.sealed.begin() + chunk.size());
            s.done = last;
        }
        const std::size_t n = std::min(size, s.plain.size() - s.offset);
        std::memcpy(buffer, s.plain.data() + s.offset, n);
        s.offset += n;
        return n;
    });
}

// ---- tar ----

namespace {

constexpr std::size_t kBlock = 512;

// Fills digits from the right over a field of zeros: 0644 in a width of 8 gives 0000644 and the
// NUL. The value must fit in width - 1 digits, which for the 12-byte size field means below 8 GiB.
void Octal(char* field, std::size_t width, std::uint64_t value)
{
    // width - 1 digits and a terminating NUL
    std::memset(field, '0', width - 1);
    field[width - 1] = '\0';
    for (std::size_t i = width - 1; i-- > 0 && value > 0;) {
        field[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
}

// Stops at a NUL, at the field's end or at the first character that is no octal digit, and skips
// spaces, which tar fields may use as padding. A blank field gives 0.
std::uint64_t ParseOctal(const char* field, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width && field[i]; ++i) {
        if (field[i] == ' ')
            continue;
        if (field[i] < '0' || field[i] > '7')
            break;
        value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    }
    return value;
}

} // namespace

TarWriter::TarWriter(ByteSink out, std::int64_t mtime) : out_(std::move(out)), mtime_(mtime) {}

Status TarWriter::Header(const std::string& name, std::uint64_t size, char type)
{
    std::array<char, kBlock> block{};
    // A name of exactly 100 bytes fills the field with no NUL after it, which the tar format
    // allows.
    std::memcpy(block.data(), name.data(), std::min<std::size_t>(name.size(), 100));
    Octal(block.data() + 100, 8, 0644);
    Octal(block.data() + 108, 8, 0);
    Octal(block.data() + 116, 8, 0);
    Octal(block.data() + 124, 12, size);
    // The field can't hold a negative number, so times before 1970 are stored as 0.
    Octal(block.data() + 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(mtime_, 0)));
    block[156] = type;
    std::memcpy(block.data() + 257, "ustar", 6);
    std::memcpy(block.data() + 263, "00", 2);
    // The checksum is defined over the block with its own field taken as eight spaces, so these go
    // in before summing and the digits after. Six digits, a NUL and a space then fill the field.
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : block)
        sum += static_cast<unsigned char>(c);
    Octal(block.data() + 148, 7, sum);
    block[155] = ' ';
    return out_({block.data(), block.size()});
}

// The size stands in the header, ahead of the content, so it must be known beforehand; the caller
// then passes exactly that many bytes to Data and calls End.
Status TarWriter::Begin(const std::string& path, std::uint64_t size)
{
    if (path.size() > 100) {
        // A pax record carries the whole name: "<length> path=<name>\n", the length counting itself.
        const std::string body = " path=" + path + "\n";
        // Searches for a length that still fits once its own digits are counted. A 120-byte path
        // gives a body of 127; 128 and 129 fail, and 130 works, being 3 digits plus 127.
        std::size_t length = body.size() + 1;
        while (std::to_string(length).size() + body.size() != length)
            ++length;
        const std::string record = std::to_string(length) + body;
        if (auto status = Header("PaxHeader/entry", record.size(), 'x'); !status)
            return status;
        written_ = 0;
        if (auto status = Data(record); !status)
            return status;
        if (auto status = End(); !status)
            return status;
    }
    // Starts the count afresh, so End pads for this entry's content and not for the pax record
    // before it.
    written_ = 0;
    return Header(path.substr(0, 100), size, '0');
}

Status TarWriter::Data(std::string_view bytes)
{
    written_ += bytes.size();
    return out_(bytes);
}

Status TarWriter::End()
{
    // Entries start on 512-byte boundaries. 700 bytes leave 188 in the second block and need 324
    // of padding; the outer remainder turns a full 512 into 0 for empty or exactly filled entries.
    const std::size_t pad = (kBlock - written_ % kBlock) % kBlock;
    static const std::array<char, kBlock> zeros{};
    return pad ? out_({zeros.data(), pad}) : Ok();
}

Status TarWriter::Add(const std::string& path, std::string_view content)
{
    if (auto status = Begin(path, content.size()); !status)
        return status;
    if (auto status = Data(content); !status)
        return status;
    return End();
}

Status TarWriter::Finish()
{
    // Two zero blocks mark the end of a tar archive.
    static const std::array<char, kBlock * 2> zeros{};
    return out_({zeros.data(), zeros.size()});
}

TarReader::TarReader(ByteSource in) : in_(std::move(in)) {}

// Moves past whatever the caller left unread, then the padding. With 600 bytes of data and 324 of
// padding left, one read of 924 is split into those two counts.
Status TarReader::SkipRest()
{
    std::array<char, 8192> scratch{};
    while (left_ + padding_ > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size(), left_ + padding_));
        auto n = ReadFull(in_, scratch.data(), want);
        if (!n)
            return std::unexpected(n.error());
        if (*n < want)
            return std::unexpected(Truncated());
        const std::uint64_t fromData = std::min<std::uint64_t>(left_, *n);
        left_ -= fromData;
        padding_ -= (*n - fromData);
    }
    return Ok();
}

// Steps to the next ordinary file, whether or not the current one was read to its end. It returns
// false at the first zero block and leaves the rest of the input to Finish.
Result<bool> TarReader::Next()
{
    if (auto status = SkipRest(); !status)
        return std::unexpected(status.error());
    std::string longName;
    for (;;) {
        std::array<char, kBlock> block{};
        auto n = ReadFull(in_, block.data(), block.size());
        if (!n)
            return std::unexpected(n.error());
        if (*n < kBlock)
            return std::unexpected(Truncated());
        // Must come before the checksum test: a zero block sums to 256 with its field taken as
        // spaces, but its stored checksum reads as 0.
        if (std::all_of(block.begin(), block.end(), [](char c) { return c == 0; }))
            return false; // the end blocks
        unsigned sum = 0;
        for (std::size_t i = 0; i < kBlock; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
        if (sum != ParseOctal(block.data() + 148, 8))
            return std::unexpected(Damaged("an entry header does not check out"));
        const std::uint64_t size = ParseOctal(block.data() + 124, 12);
        const char type = block[156];
        if (type == 'x') {
            // The limit is applied before the string is allocated, so a size field can't demand a
            // huge buffer.
            if (size > 64 * 1024)
                return std::unexpected(Damaged("an entry header is too long"));
            std::string record(size, '\0');
            auto got = ReadFull(in_, record.data(), size);
            if (!got)
                return std::unexpected(got.error());
            if (*got < size)
                return std::unexpected(Truncated());
            // The record has been read whole, so only its padding is left to skip.
            left_ = 0;
            padding_ = (kBlock - size % kBlock) % kBlock;
            if (auto status = SkipRest(); !status)
                return std::unexpected(status.error());
            // Takes the text between the key and the newline; the name then applies to the entry
            // whose header follows.
            if (const auto at = record.find(" path="); at != std::string::npos) {
                const auto end = record.find('\n', at);
                longName = record.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
            }
            continue;
        }
        std::string name(block.data(), strnlen(block.data(), 100));
        // The ustar format may split a long name, keeping the leading folders in this field.
        // TarWriter uses a pax record instead.
        const std::string prefix(block.data() + 345, strnlen(block.data() + 345, 155));
        if (!prefix.empty())
            name = prefix + "/" + name;
        path_ = longName.empty() ? name : longName;
        // size_ keeps the full size while left_ counts down as content is read.
        size_ = left_ = size;
        padding_ = (kBlock - size % kBlock) % kBlock;
        if (type == '0' || type == '\0')
            return true;
        // Folders and anything else we never write are passed over.
        if (auto status = SkipRest(); !status)
            return std::unexpected(status.error());
        // The long name belonged to the entry just skipped and must not stick to the next one.
        longName.clear();
    }
}

// Call once Next has returned false. Reading to the very end matters beyond the zero check: a
// Gunzip source verifies its checksum only on reaching the trailer, so damage there would
// otherwise go unnoticed.
Status TarReader::Finish()
{
    std::array<char, 8192> rest{};
    for (;;) {
        auto n = in_(rest.data(), rest.size());
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            return Ok();
        if (std::any_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(*n), [](char c) { return c != 0; }))
            return std::unexpected(Damaged("it holds data after the end of its archive"));
    }
}

Result<std::size_t> TarReader::Read(char* buffer, std::size_t size)
{
    // Reports the end of this entry, not of the archive; the padding is left for SkipRest.
    if (left_ == 0)
        return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    auto n = ReadFull(in_, buffer, want);
    if (!n)
        return std::unexpected(n.error());
    if (*n < want)
        return std::unexpected(Truncated());
    left_ -= *n;
    return *n;
}

// ---- hashing ----

struct Sha256::State
{
    std::unique_ptr<Botan::HashFunction> hash = Botan::HashFunction::create_or_throw("SHA-256");
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::Add(std::string_view bytes)
{
    state_->hash->update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Botan's final also resets the hash, so anything added afterwards begins a new digest. Each byte
// gives two lowercase digits, high half first: 0xA7 becomes a7.
std::string Sha256::HexDigest()
{
    const auto digest = state_->hash->final();
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

} // namespace kivora::archive
