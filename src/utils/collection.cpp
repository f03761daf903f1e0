/*
 * Builds the filters, options and updates that the store templates send to the database. For a
 * changed record, ChangedFields walks two encodings through CollectChanges and SameValue and
 * yields a flat document of keys and new values; SetFields wraps it in "$set", adds "$inc" when
 * given, and passes it to UpdateOne. The filter and option builders return documents the caller
 * owns.
 */
#include "utils/collection.h"

#include <cmath>
#include <cstring>

namespace kivora {

// "a.b(c" becomes "a\.b\(c". The bytes of multi-byte UTF-8 characters match no case and pass
// through whole.
std::string EscapeRegex(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        switch (c) {
        case '\\':
        case '^':
        case '$':
        case '.':
        case '|':
        case '?':
        case '*':
        case '+':
        case '(':
        case ')':
        case '[':
        case ']':
        case '{':
        case '}':
            out.push_back('\\');
            [[fallthrough]];
        default:
            out.push_back(c);
        }
    }
    return out;
}

// For "ab" over two fields this gives {"$or": [{"member": {"$regex": "ab", "$options": "i"}},
// {"id-number": {"$regex": "ab", "$options": "i"}}]}. At least one field is needed, as the server
// refuses an empty "$or"; an empty text matches wherever a field holds a string.
BsonPtr SearchFilter(std::span<const std::string_view> fields, std::string_view text)
{
    const std::string pattern = EscapeRegex(text);
    BsonPtr filter = NewBson();
    bson_t anyOf;
    bson_append_array_begin(filter.get(), "$or", -1, &anyOf);
    char indexKey[16];
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const char* k;
        bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, indexKey, sizeof indexKey);
        bson_t clause, match;
        bson_append_document_begin(&anyOf, k, -1, &clause);
        bson_append_document_begin(&clause, fields[i].data(), static_cast<int>(fields[i].size()), &match);
        bson_append_utf8(&match, "$regex", -1, pattern.data(), static_cast<int>(pattern.size()));
        bson_append_utf8(&match, "$options", -1, "i", 1);
        bson_append_document_end(&clause, &match);
        bson_append_document_end(&anyOf, &clause);
    }
    bson_append_array_end(filter.get(), &anyOf);
    return filter;
}

BsonPtr PageOptions(std::int64_t page, std::int64_t limit)
{
    // Pages count from 1: page 3 with a limit of 20 skips 40 records, and page 0 or below reads as
    // the first page.
    const std::int64_t skip = page > 1 ? (page - 1) * limit : 0;
    return BsonPtr(
        BCON_NEW("sort", "{", "created_at", BCON_INT32(-1), "}", "skip", BCON_INT64(skip), "limit", BCON_INT64(limit)));
}

BsonPtr NewestFirstOptions()
{
    return BsonPtr(BCON_NEW("sort", "{", "created_at", BCON_INT32(-1), "}"));
}

BsonPtr MemberFilter(std::string_view key, const ObjectId& memberId)
{
    BsonPtr filter = NewBson();
    const bson_oid_t oid = ToOid(memberId);
    bson_append_oid(filter.get(), key.data(), static_cast<int>(key.size()), &oid);
    return filter;
}

namespace {

bool SameValue(const bson_iter_t& a, const bson_iter_t& b)
{
    // bson_iter_value stores its result inside the iterator, hence the const_cast; x and y stay
    // usable while a and b do not move.
    const bson_value_t* x = bson_iter_value(const_cast<bson_iter_t*>(&a));
    const bson_value_t* y = bson_iter_value(const_cast<bson_iter_t*>(&b));
    // The type counts as part of the value, so int32 5 and double 5.0 differ.
    if (x->value_type != y->value_type)
        return false;
    switch (x->value_type) {
    case BSON_TYPE_DOUBLE:
        // 0.0 and -0.0 compare equal, so the sign bit decides between them; NaN equals nothing and
        // is written again.
        return x->value.v_double == y->value.v_double && std::signbit(x->value.v_double) == std::signbit(y->value.v_double);
    case BSON_TYPE_INT32:
        return x->value.v_int32 == y->value.v_int32;
    case BSON_TYPE_INT64:
        return x->value.v_int64 == y->value.v_int64;
    case BSON_TYPE_BOOL:
        return x->value.v_bool == y->value.v_bool;
    case BSON_TYPE_DATE_TIME:
        return x->value.v_datetime == y->value.v_datetime;
    case BSON_TYPE_OID:
        return std::memcmp(x->value.v_oid.bytes, y->value.v_oid.bytes, 12) == 0;
    case BSON_TYPE_UTF8:
        return x->value.v_utf8.len == y->value.v_utf8.len &&
               std::memcmp(x->value.v_utf8.str, y->value.v_utf8.str, x->value.v_utf8.len) == 0;
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY:
        return x->value.v_doc.data_len == y->value.v_doc.data_len &&
               std::memcmp(x->value.v_doc.data, y->value.v_doc.data, x->value.v_doc.data_len) == 0;
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
        return true;
    default:
        return false; // anything else is written again rather than guessed equal
    }
}

// Only the keys of after are visited, so a key present in before alone is not reported and nothing
// is unset.
void CollectChanges(const bson_t* before, const bson_t* after, const std::string& prefix, bson_t* out)
{
    bson_iter_t it;
    if (!bson_iter_init(&it, after))
        return;
    while (bson_iter_next(&it)) {
        const std::string key = prefix + bson_iter_key(&it);
        bson_iter_t old;
        const bool had = bson_iter_init_find(&old, before, bson_iter_key(&it));
        if (had && BSON_ITER_HOLDS_DOCUMENT(&it) && BSON_ITER_HOLDS_DOCUMENT(&old)) {
            bson_t nowDoc, oldDoc;
            std::uint32_t len = 0;
            const std::uint8_t* data = nullptr;
            bson_iter_document(&it, &len, &data);
            const bool nowOk = bson_init_static(&nowDoc, data, len);
            bson_iter_document(&old, &len, &data);
            if (nowOk && bson_init_static(&oldDoc, data, len)) {
                CollectChanges(&oldDoc, &nowDoc, key + ".", out);
                // The nested differences are already in out, say as "personal.fullname". Going on
                // to add "personal" as well would make the server refuse the update, since the two
                // paths conflict.
                continue;
            }
        }
        if (had && SameValue(old, it))
            continue;
        bson_append_value(out, key.c_str(), static_cast<int>(key.size()), bson_iter_value(&it));
    }
}

} // namespace

BsonPtr ChangedFields(const bson_t* before, const bson_t* after)
{
    BsonPtr changes = NewBson();
    CollectChanges(before, after, std::string(), changes.get());
    return changes;
}

bool Sets(const bson_t* changes, const char* key)
{
    bson_iter_t it;
    // Dotted keys are compared literally, so asking for "personal" gives false when only
    // "personal.fullname" is set.
    return bson_iter_init_find(&it, changes, key);
}

Status SetFields(std::string_view collection, const bson_t* filter, const bson_t* changes, const bson_t* increments)
{
    const bool nothing = bson_empty(changes) && (!increments || bson_empty(increments));
    if (nothing) {
        auto count = CountDocuments(collection, filter);
        if (!count)
            return std::unexpected(count.error());
        if (*count == 0)
            return std::unexpected(Error::NotFound());
        return Ok();
    }
    BsonPtr update = NewBson();
    // Each operator is added only when it has content, because some servers refuse an empty "$set"
    // or "$inc".
    if (!bson_empty(changes))
        bson_append_document(update.get(), "$set", -1, changes);
    if (increments && !bson_empty(increments))
        bson_append_document(update.get(), "$inc", -1, increments);
    return UpdateOne(collection, filter, update.get());
}

} // namespace kivora
