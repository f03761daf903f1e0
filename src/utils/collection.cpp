#include "utils/collection.h"

namespace kivora {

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

} // namespace kivora
