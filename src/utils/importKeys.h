#pragma once

// A document of "import_keys" as posting, recovery and undo read it back (see utils/importPosting.h).

#include "models/records.h"
#include "utils/bsoncodec.h"

#include <cstdint>
#include <string>

namespace kivora::imports {

struct StoredKey
{
    std::string key, state, owner, product, fileName, loanStatus;
    std::string column; // a check-off key: the product of the schedule's amount column its row came from
    std::int64_t leaseUntil = 0;
    ObjectId recordId, loanId, batchId;
    double amount = 0;
    int line = 0;
    BsonPtr record; // the complete record the key posts
};

StoredKey ReadKey(const bson_t* doc);

// A field of `doc`, or empty when it is missing or of another type.
std::string Utf8Field(const bson_t* doc, const char* key);
ObjectId OidField(const bson_t* doc, const char* key);

} // namespace kivora::imports
