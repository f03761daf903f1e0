// Reading a payment file into a preview against the stored members, Active loans and import keys, and reading
// the keys back (utils/importPosting.h, utils/importKeys.h).

#include "utils/importCheckoff.h"
#include "utils/importKeys.h"
#include "utils/importPosting.h"

#include "utils/collection.h"

namespace kivora::imports {
namespace {

using Reader = std::function<Result<Preview>(const Table&, const Directory&, const KnownKeys&)>;

// Shared by both previews: reads the file, parses it, loads the directory, then runs `read` once
// or twice. `stop` is looked at only between steps, so a step already running ends first; a null
// `stop` means the preview cannot be stopped.
Result<FilePreview> PreviewWith(const std::string& path, const Limits& limits, const Reader& read,
                                const std::atomic<bool>* stop)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    const Error stoppedError{kPreviewStopped, "The preview was stopped before it was finished."};
    auto bytes = ReadFileBytes(path, limits);
    if (!bytes)
        return std::unexpected(bytes.error());
    if (stopped())
        return std::unexpected(stoppedError);
    auto table = ReadTable(*bytes, limits);
    if (!table)
        return std::unexpected(table.error());
    if (stopped())
        return std::unexpected(stoppedError);
    auto directory = ReadDirectory();
    if (!directory)
        return std::unexpected(directory.error());
    if (stopped())
        return std::unexpected(stoppedError);
    // A first pass without keys names the payments; their stored keys come in one read.
    auto first = read(*table, *directory, {});
    if (!first)
        return std::unexpected(first.error());
    if (stopped())
        return std::unexpected(stoppedError);
    // Rows without a key add nothing to look up. A reversal row also asks for the key of the
    // payment it reverses, so the second pass can tell whether that payment was stored.
    std::vector<std::string> keys;
    for (const PreviewRow& row : first->rows) {
        if (!row.key.empty())
            keys.push_back(row.key);
        // The prefix is 12 characters long, so "reversal of ABC" leaves "ABC". The wording of the
        // reason is data here: the reader that writes it and this test must change together.
        if (row.reason.starts_with("reversal of "))
            keys.push_back(PaybillKey(row.reason.substr(12)));
    }
    auto known = ReadKnownKeys(keys);
    if (!known)
        return std::unexpected(known.error());
    if (first->remittanceChecked) {
        // A row posted to a member the clerk chose has a key this file alone does not name.
        auto schedule = ReadKnownKeysFrom(SchedulePrefix(first->employer, first->period, first->supplement));
        if (!schedule)
            return std::unexpected(schedule.error());
        // `merge` moves over only the keys `known` lacks; a key found by both reads keeps its
        // first entry.
        known->merge(*schedule);
    }
    if (stopped())
        return std::unexpected(stoppedError);
    // With no stored keys a second pass would get the same empty map as the first, so the first
    // preview is kept. Otherwise the whole table is read again and the first rows are dropped.
    auto preview = known->empty() ? std::move(first) : read(*table, *directory, *known);
    if (!preview)
        return std::unexpected(preview.error());
    // Both kinds of slash are cut, so "C:\in\may.csv" and "in/may.csv" both give "may.csv".
    std::string name = path;
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name = name.substr(slash + 1);
    // The hash is of the bytes as read from disk, not of the parsed table. The directory is moved
    // out only here, after the last pass that reads it.
    return FilePreview{std::move(*preview), name, Sha256Hex(*bytes),
                       std::make_shared<const Directory>(std::move(*directory))};
}

} // namespace

namespace {

// Adds to `known` without clearing it, so several queries can fill one map.
Status ReadKnownInto(const bson_t* filter, KnownKeys& known)
{
    // The stored record can be left out because KnownKey has no place for it; ReadKey then leaves
    // `record` null.
    BsonPtr options(BCON_NEW("projection", "{", "record", BCON_INT32(0), "}"));
    return FindEach(kKeysCollection, filter, options.get(), [&](const bson_t* doc) -> Status {
        const StoredKey k = ReadKey(doc);
        known[k.key] =
            KnownKey{k.state, k.fileName, k.batchId, k.line, ProductFromName(k.column).value_or(Product::None)};
        return Ok();
    });
}

} // namespace

// Asks in groups of 1000 to keep each filter small: 2500 keys make queries of 1000, 1000 and 500.
// An empty list makes no query, and a key that is not stored is simply absent from the result.
Result<KnownKeys> ReadKnownKeys(const std::vector<std::string>& keys)
{
    KnownKeys known;
    constexpr std::size_t kChunk = 1000;
    for (std::size_t start = 0; start < keys.size(); start += kChunk) {
        BsonPtr filter = NewBson();
        bson_t id, in;
        bson_append_document_begin(filter.get(), "_id", -1, &id);
        bson_append_array_begin(&id, "$in", -1, &in);
        char indexKey[16];
        for (std::size_t i = start; i < std::min(keys.size(), start + kChunk); ++i) {
            const char* k;
            // BSON arrays name their elements "0", "1" and so on, starting again in each group.
            // `k` may point into `indexKey`, so it is used before the next turn overwrites it.
            bson_uint32_to_string(static_cast<std::uint32_t>(i - start), &k, indexKey, sizeof indexKey);
            bson_append_utf8(&in, k, -1, keys[i].c_str(), -1);
        }
        bson_append_array_end(&id, &in);
        bson_append_document_end(filter.get(), &id);
        auto read = ReadKnownInto(filter.get(), known);
        if (!read)
            return std::unexpected(read.error());
    }
    return known;
}

Result<KnownKeys> ReadKnownKeysFrom(const std::string& prefix)
{
    // A range of the _id index rather than a pattern: the employer's name may hold any character. The keys of
    // one schedule go on with a member's id in lower-case hex, so every one of them sorts below the prefix and
    // "g" (and a supplement's keys, which go on with "supplement", do not).
    const std::string end = prefix + "g";
    BsonPtr filter(BCON_NEW("_id", "{", "$gte", BCON_UTF8(prefix.c_str()), "$lt", BCON_UTF8(end.c_str()), "}"));
    KnownKeys known;
    if (auto read = ReadKnownInto(filter.get(), known); !read)
        return std::unexpected(read.error());
    return known;
}

Result<FilePreview> PreviewFile(const std::string& path, const Limits& limits, const std::atomic<bool>* stop)
{
    return PreviewWith(
        path, limits,
        [](const Table& table, const Directory& directory, const KnownKeys& known) {
            return PreviewPaybill(table, directory, known);
        },
        stop);
}

Result<FilePreview> PreviewCheckoffFile(const std::string& path, const CheckoffMapping& mapping,
                                        const Remittance& remittance, const Limits& limits,
                                        const std::atomic<bool>* stop)
{
    // Capturing by reference works because PreviewWith finishes with the reader before it returns.
    return PreviewWith(
        path, limits,
        [&](const Table& table, const Directory& directory, const KnownKeys& known) {
            return PreviewCheckoff(table, mapping, remittance, directory, known);
        },
        stop);
}

// A missing field and one of another type both give an empty string. The text is copied, so it
// outlives the document.
std::string Utf8Field(const bson_t* doc, const char* key)
{
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_UTF8(&it))
        return bson_iter_utf8(&it, nullptr);
    return {};
}

ObjectId OidField(const bson_t* doc, const char* key)
{
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_OID(&it))
        return FromOid(bson_iter_oid(&it));
    return {};
}

// A field that is absent or of another type keeps its empty or default value, so a document read
// through a projection is accepted too.
StoredKey ReadKey(const bson_t* doc)
{
    StoredKey k;
    k.key = Utf8Field(doc, "_id");
    k.state = Utf8Field(doc, "state");
    k.owner = Utf8Field(doc, "owner");
    k.product = Utf8Field(doc, "product");
    k.fileName = Utf8Field(doc, "file_name");
    k.loanStatus = Utf8Field(doc, "loan_status");
    k.column = Utf8Field(doc, "column");
    k.recordId = OidField(doc, "record_id");
    k.loanId = OidField(doc, "loan_id");
    k.batchId = OidField(doc, "batch_id");
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, "lease_until") && BSON_ITER_HOLDS_DATE_TIME(&it))
        k.leaseUntil = bson_iter_date_time(&it);
    if (bson_iter_init_find(&it, doc, "amount") && BSON_ITER_HOLDS_NUMBER(&it))
        k.amount = bson_iter_as_double(&it);
    if (bson_iter_init_find(&it, doc, "line") && BSON_ITER_HOLDS_NUMBER(&it))
        k.line = static_cast<int>(bson_iter_as_int64(&it));
    // The iterator points into `doc`, which belongs to the caller; the copy lets the key keep its
    // record after the cursor moves on.
    if (bson_iter_init_find(&it, doc, "record") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
        std::uint32_t len = 0;
        const std::uint8_t* data = nullptr;
        bson_iter_document(&it, &len, &data);
        k.record.reset(bson_new_from_data(data, len));
    }
    return k;
}
} // namespace kivora::imports
