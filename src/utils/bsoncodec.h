/*
 * Moves records to and from BSON by handing a visitor to the record's Fields(), which passes it
 * the stored keys together with the matching members. ToBson and EncodeInto run an Encoder that
 * appends to a document; FromBson runs a Decoder that looks each key up and fills a fresh record.
 * Nested records and lists start an inner visitor over the child document. The decoders of one run
 * share a single Error, and once it is set the remaining fields are skipped.
 */
#pragma once

// One codec for every record: Fields() lists the stored keys, these visitors write and read them.

#include "models/records.h"
#include "utils/error.h"

#include <bson/bson.h>

#include <concepts>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kivora {

struct BsonDeleter
{
    void operator()(bson_t* doc) const { bson_destroy(doc); }
};
using BsonPtr = std::unique_ptr<bson_t, BsonDeleter>;

inline BsonPtr NewBson()
{
    return BsonPtr(bson_new());
}

// The 12 bytes are copied in stored order, with no detour through hex text, so FromOid gives back
// the same id.
inline bson_oid_t ToOid(const ObjectId& id)
{
    bson_oid_t oid;
    std::memcpy(oid.bytes, id.bytes.data(), 12);
    return oid;
}

inline ObjectId FromOid(const bson_oid_t* oid)
{
    ObjectId id;
    std::memcpy(id.bytes.data(), oid->bytes, 12);
    return id;
}

// Appends to a document it borrows. While a child document or array is open, its parent must not
// be appended to until the matching end call.
struct Encoder
{
    bson_t* doc;

    void operator()(const char* key, const ObjectId& id)
    {
        // A record without an id yet is stored without "_id"; ids inside a record are always written.
        if (id.IsZero() && std::string_view(key) == "_id")
            return;
        const bson_oid_t oid = ToOid(id);
        bson_append_oid(doc, key, -1, &oid);
    }
    void operator()(const char* key, const std::string& s)
    {
        bson_append_utf8(doc, key, -1, s.data(), static_cast<int>(s.size()));
    }
    void operator()(const char* key, const double& d) { bson_append_double(doc, key, -1, d); }
    void operator()(const char* key, const std::int64_t& n) { bson_append_int64(doc, key, -1, n); }
    void operator()(const char* key, const DateTime& t) { bson_append_date_time(doc, key, -1, t.ms); }
    // An empty list is still written, as an empty array, so a list that was emptied shows up as a
    // change when two encodings are compared.
    template <class T> void operator()(const char* key, const std::vector<T>& list)
    {
        bson_t array;
        bson_append_array_begin(doc, key, -1, &array);
        char indexKey[16];
        for (std::size_t i = 0; i < list.size(); ++i) {
            const char* k;
            // k may point at a constant inside libbson instead of at indexKey, so the key must be
            // read through k.
            bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, indexKey, sizeof indexKey);
            bson_t child;
            bson_append_document_begin(&array, k, -1, &child);
            Encoder inner{&child};
            // Fields() takes a mutable reference because the Decoder fills the same members; the
            // Encoder's operators take them as const, so nothing is altered.
            Fields(inner, const_cast<T&>(list[i]));
            bson_append_document_end(&array, &child);
        }
        bson_append_array_end(doc, &array);
    }
    // Takes the types without an overload above. A bool or int matches here exactly rather than
    // converting to double or int64, so it compiles only if Fields() accepts it.
    template <class T> void operator()(const char* key, const T& nested)
    {
        bson_t child;
        bson_append_document_begin(doc, key, -1, &child);
        Encoder inner{&child};
        Fields(inner, const_cast<T&>(nested));
        bson_append_document_end(doc, &child);
    }
};

struct Decoder
{
    const bson_t* doc;
    Error* error;

    // A missing key leaves the member as it was, which in FromBson is its default.
    template <class T> void operator()(const char* key, T& field)
    {
        bson_iter_t it;
        if (error->code == 0 && bson_iter_init_find(&it, doc, key))
            Read(key, it, field);
    }

private:
    // A string where a number belongs reports "of BSON type 2".
    void Fail(const char* key, const bson_iter_t& it)
    {
        *error = {Error::kDecode, std::string("cannot decode field \"") + key + "\" of BSON type " +
                                      std::to_string(static_cast<int>(bson_iter_type(&it)))};
    }
    static bool IsNull(const bson_iter_t& it) { return BSON_ITER_HOLDS_NULL(&it) || BSON_ITER_HOLDS_UNDEFINED(&it); }

    void Read(const char* key, bson_iter_t& it, ObjectId& id)
    {
        if (BSON_ITER_HOLDS_OID(&it))
            id = FromOid(bson_iter_oid(&it));
        else if (!IsNull(it))
            Fail(key, it);
    }
    void Read(const char* key, bson_iter_t& it, std::string& s)
    {
        if (BSON_ITER_HOLDS_UTF8(&it)) {
            std::uint32_t len = 0;
            const char* text = bson_iter_utf8(&it, &len);
            s.assign(text, len);
        } else if (IsNull(it)) {
            s.clear();
        } else {
            Fail(key, it);
        }
    }
    void Read(const char* key, bson_iter_t& it, double& d)
    {
        if (BSON_ITER_HOLDS_NUMBER(&it))
            d = bson_iter_as_double(&it);
        else if (!IsNull(it))
            Fail(key, it);
    }
    void Read(const char* key, bson_iter_t& it, std::int64_t& n)
    {
        // Doubles are accepted too and lose their fraction: a stored 2.9 is read as 2.
        if (BSON_ITER_HOLDS_NUMBER(&it))
            n = bson_iter_as_int64(&it);
        else if (!IsNull(it))
            Fail(key, it);
    }
    void Read(const char* key, bson_iter_t& it, DateTime& t)
    {
        if (BSON_ITER_HOLDS_DATE_TIME(&it))
            t.ms = bson_iter_date_time(&it);
        else if (!IsNull(it))
            Fail(key, it);
    }
    template <class T> void Read(const char* key, bson_iter_t& it, std::vector<T>& list)
    {
        list.clear();
        if (IsNull(it))
            return;
        bson_iter_t child;
        if (!BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &child))
            return Fail(key, it);
        while (bson_iter_next(&child) && error->code == 0) {
            T element{};
            // Unlike a null field, a null element is a decoding error, because ReadNested accepts
            // documents only.
            ReadNested(key, child, element);
            list.push_back(std::move(element));
        }
    }
    template <class T> void Read(const char* key, bson_iter_t& it, T& nested)
    {
        if (IsNull(it))
            return;
        ReadNested(key, it, nested);
    }
    template <class T> void ReadNested(const char* key, bson_iter_t& it, T& nested)
    {
        if (!BSON_ITER_HOLDS_DOCUMENT(&it))
            return Fail(key, it);
        std::uint32_t len = 0;
        const std::uint8_t* data = nullptr;
        bson_iter_document(&it, &len, &data);
        bson_t child;
        // The child only points into the parent's buffer, so it needs no destroy and must not
        // outlive the parent.
        if (!bson_init_static(&child, data, len))
            return Fail(key, it);
        Decoder inner{&child, error};
        Fields(inner, nested);
    }
};

template <class R> void EncodeInto(bson_t* doc, const R& record)
{
    Encoder encoder{doc};
    Fields(encoder, const_cast<R&>(record));
}

template <class R> BsonPtr ToBson(const R& record)
{
    BsonPtr doc = NewBson();
    EncodeInto(doc.get(), record);
    return doc;
}

template <class R> Result<R> FromBson(const bson_t* doc)
{
    R record{};
    Error error;
    Decoder decoder{doc, &error};
    Fields(decoder, record);
    if (error.code != 0)
        return std::unexpected(error);
    return record;
}

} // namespace kivora
