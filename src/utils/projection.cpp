/*
 * Builds projected finds and reads typed values out of raw BSON documents. ReadProjected hands the
 * matches to a visitor, which can take its fields out with the getters below. These report no
 * errors, so a stored 0 and an absent number look the same to the caller; only DateAt keeps
 * absence apart.
 */
#include "utils/projection.h"

namespace kivora {

Status ReadProjected(std::string_view collection, std::initializer_list<const char*> fields, const bson_t* filter,
                     const DocumentVisitor& visit)
{
    // Naming fields with 1 makes this an inclusion list, so the server also returns _id although
    // it is not named.
    BsonPtr options = NewBson();
    bson_t projection;
    bson_append_document_begin(options.get(), "projection", -1, &projection);
    for (const char* field : fields)
        bson_append_int32(&projection, field, -1, 1);
    bson_append_document_end(options.get(), &projection);
    const BsonPtr empty = NewBson();
    return FindEach(collection, filter ? filter : empty.get(), options.get(), visit);
}

std::string TextAt(const bson_t* doc, const char* dottedKey)
{
    bson_iter_t it, found;
    // Follows dots into nested documents; the getters that use bson_iter_init_find match a
    // top-level key only.
    if (bson_iter_init(&it, doc) && bson_iter_find_descendant(&it, dottedKey, &found) && BSON_ITER_HOLDS_UTF8(&found)) {
        std::uint32_t len = 0;
        const char* text = bson_iter_utf8(&found, &len);
        return std::string(text, len);
    }
    return {};
}

double NumberAt(const bson_t* doc, const char* key)
{
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, key))
        return NumberOf(it);
    return 0;
}

double NumberOf(const bson_iter_t& element)
{
    if (BSON_ITER_HOLDS_NUMBER(&element))
        return bson_iter_as_double(&element);
    return 0;
}

ObjectId IdAt(const bson_t* doc, const char* key)
{
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_OID(&it))
        return FromOid(bson_iter_oid(&it));
    return {};
}

std::optional<DateTime> DateAt(const bson_t* doc, const char* key)
{
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_DATE_TIME(&it))
        return DateTime{bson_iter_date_time(&it)};
    return std::nullopt;
}

std::vector<std::pair<ObjectId, std::string>> GuarantorsAt(const bson_t* loan)
{
    std::vector<std::pair<ObjectId, std::string>> list;
    bson_iter_t it, entries;
    if (!bson_iter_init_find(&it, loan, "guarantors") || !BSON_ITER_HOLDS_ARRAY(&it) ||
        !bson_iter_recurse(&it, &entries))
        return list;
    while (bson_iter_next(&entries)) {
        // Entries that are not documents are skipped, so the list can be shorter than the stored
        // array.
        if (!BSON_ITER_HOLDS_DOCUMENT(&entries))
            continue;
        std::uint32_t len = 0;
        const std::uint8_t* data = nullptr;
        bson_iter_document(&entries, &len, &data);
        bson_t entry;
        // Wraps the bytes inside `loan` without copying, so `entry` needs no destroying but must
        // not outlive `loan`.
        if (bson_init_static(&entry, data, len))
            list.emplace_back(IdAt(&entry, "memberId"), TextAt(&entry, "name"));
    }
    return list;
}

} // namespace kivora
