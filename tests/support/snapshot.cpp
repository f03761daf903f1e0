/*
 * Captures a database as a value: each listed collection's documents as raw BSON bytes, and its
 * indexes as text. Both functions take the database name but borrow a client from the Client()
 * pool, so the process must be connected before either is called.
 */
#include "support/snapshot.h"

#include "utils/db.h"

namespace kivora::testing {

Snapshot Take(const std::string& database)
{
    Snapshot snapshot;
    mongoc_client_t* client = mongoc_client_pool_pop(Client());
    mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
    bson_error_t error;
    char** names = mongoc_database_get_collection_names_with_opts(db, nullptr, &error);
    for (char** name = names; name && *name; ++name) {
        mongoc_collection_t* coll = mongoc_database_get_collection(db, *name);
        BsonPtr filter = NewBson();
        // Sorting by _id fixes the order, so equal contents give equal lists whatever the
        // insertion order.
        BsonPtr options(BCON_NEW("sort", "{", "_id", BCON_INT32(1), "}"));
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, filter.get(), options.get(), nullptr);
        const bson_t* doc = nullptr;
        // Indexing the map creates the entry even when no documents follow, so an empty collection
        // still differs from a missing one.
        auto& docs = snapshot.documents[*name];
        while (mongoc_cursor_next(cursor, &doc))
            docs.emplace_back(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
        mongoc_cursor_destroy(cursor);
        mongoc_cursor_t* indexes = mongoc_collection_find_indexes_with_opts(coll, nullptr);
        while (mongoc_cursor_next(indexes, &doc)) {
            bson_iter_t it;
            // A unique ascending int32 index on name becomes: name_1 { "name" : { "$numberInt" :
            // "1" } } unique.
            std::string text;
            if (bson_iter_init_find(&it, doc, "name"))
                text += bson_iter_utf8(&it, nullptr);
            if (bson_iter_init_find(&it, doc, "key") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
                std::uint32_t len = 0;
                const std::uint8_t* data = nullptr;
                bson_iter_document(&it, &len, &data);
                bson_t key;
                // key is a view into doc's bytes, so it needs no destroy and must be used before
                // the cursor advances.
                bson_init_static(&key, data, len);
                char* json = bson_as_canonical_extended_json(&key, nullptr);
                text += std::string(" ") + json;
                bson_free(json);
            }
            if (bson_iter_init_find(&it, doc, "unique") && bson_iter_as_bool(&it))
                text += " unique";
            snapshot.indexes[*name].insert(text);
        }
        mongoc_cursor_destroy(indexes);
        mongoc_collection_destroy(coll);
    }
    bson_strfreev(names);
    mongoc_database_destroy(db);
    mongoc_client_pool_push(Client(), client);
    return snapshot;
}

// Takes any name, unlike the exit handler, which drops just DatabaseName().
void DropDatabase(const std::string& database)
{
    mongoc_client_t* client = mongoc_client_pool_pop(Client());
    mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
    bson_error_t error;
    mongoc_database_drop(db, &error);
    mongoc_database_destroy(db);
    mongoc_client_pool_push(Client(), client);
}

} // namespace kivora::testing
