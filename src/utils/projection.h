#pragma once

// Reads that take only the fields they need: a projected find, and plain getters for the values of a
// projected document (a missing or mistyped field reads as empty, zero or the zero id).

#include "utils/db.h"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora {

// Every document of `collection` matching `filter` (all when null) with only the named fields (dotted paths
// for nested ones), in stored order.
Status ReadProjected(std::string_view collection, std::initializer_list<const char*> fields, const bson_t* filter,
                     const DocumentVisitor& visit);

std::string TextAt(const bson_t* doc, const char* dottedKey);
double NumberAt(const bson_t* doc, const char* key);
// The number an element holds, read as NumberAt reads a field: a 32- or 64-bit integer or a double, else 0.
double NumberOf(const bson_iter_t& element);
ObjectId IdAt(const bson_t* doc, const char* key);
// A stored date-time; nothing when the field is missing or not a date.
std::optional<DateTime> DateAt(const bson_t* doc, const char* key);

// The guarantors a loan document lists: member id and the name stored with it.
std::vector<std::pair<ObjectId, std::string>> GuarantorsAt(const bson_t* loan);

struct ObjectIdHash
{
    std::size_t operator()(const ObjectId& id) const
    {
        std::size_t h = 0;
        for (std::uint8_t b : id.bytes)
            h = h * 131 + b;
        return h;
    }
};

} // namespace kivora
