#pragma once

// The database side of backup, restore and copy: one client on one database (ours or another
// server's), its collections, their documents in _id order with their digest, their indexes, and
// the few commands a restore or a copy is made of.

#include "utils/backup/common.h"
#include "utils/db.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kivora::backup::detail {

struct CursorDeleter
{
    void operator()(mongoc_cursor_t* cursor) const { mongoc_cursor_destroy(cursor); }
};
struct DatabaseDeleter
{
    void operator()(mongoc_database_t* db) const { mongoc_database_destroy(db); }
};
struct CollectionDeleter
{
    void operator()(mongoc_collection_t* c) const { mongoc_collection_destroy(c); }
};
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;
using DatabasePtr = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;

// One client on one database: ours from the pool, or another server's own.
class Target
{
public:
    Target(mongoc_client_pool_t* pool, mongoc_client_t* client, std::string database)
        : pool_(pool), client_(client), database_(std::move(database))
    {
    }
    Target(Target&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), client_(std::exchange(other.client_, nullptr)),
          database_(std::move(other.database_))
    {
    }
    Target& operator=(Target&&) = delete;
    ~Target()
    {
        if (!client_)
            return;
        if (pool_)
            mongoc_client_pool_push(pool_, client_);
        else
            mongoc_client_destroy(client_);
    }
    mongoc_client_t* client() const { return client_; }
    const std::string& database() const { return database_; }
    CollectionPtr Collection(const std::string& name) const
    {
        return CollectionPtr(mongoc_client_get_collection(client_, database_.c_str(), name.c_str()));
    }
    DatabasePtr Database() const { return DatabasePtr(mongoc_client_get_database(client_, database_.c_str())); }

private:
    mongoc_client_pool_t* pool_;
    mongoc_client_t* client_;
    std::string database_;
};

Result<Target> Ours();
Result<Target> Other(const std::string& uriText);
// The host list of a connection string without its credentials or options, for messages and the log.
std::string Hosts(const std::string& uriText);

Status Command(const Target& target, const char* database, const bson_t* command, bson_t* reply = nullptr);

struct CollectionInfo
{
    std::string name;
    BsonPtr options;
};

// Every collection of the database (not views, not the system's, not a restore's own), by name;
// with `staging`, a restore's staging collections instead.
Result<std::vector<CollectionInfo>> ListCollections(const Target& target, bool staging = false);
// Every document of a collection, raw, in _id order.
Status EachDocument(const Target& target, const std::string& collection,
                    const std::function<Status(const bson_t*)>& visit);
// The count, bytes and SHA-256 of a collection's documents in _id order, named `asName`.
Result<CollectionEntry> Digest(const Target& target, const std::string& collection, const std::string& asName);
Result<std::int64_t> Count(const Target& target, const std::string& collection);
// The index definitions as the server lists them, without the fields a restore must not send back.
Result<std::vector<BsonPtr>> Indexes(const Target& target, const std::string& collection);
// mongodump's metadata: the collection's options, its indexes, its name and type.
std::string MetadataJson(const CollectionInfo& info, const std::vector<BsonPtr>& indexes);

Status Drop(const Target& target, const std::string& collection);
Status DropStaging(const Target& target);
Status CreateCollection(const Target& target, const std::string& name, const bson_t* options);
Status CreateIndexes(const Target& target, const std::string& collection, const std::vector<BsonPtr>& definitions);
// Renames `from` over `to`, replacing it.
Status Rename(const Target& target, const std::string& from, const std::string& to);

// The collections with their counts.
Result<std::vector<CollectionEntry>> Contents(const Target& target);
bool HoldsDocuments(const std::vector<CollectionEntry>& contents);
// "members (12), logs (40)" for a message.
std::string Listing(const std::vector<CollectionEntry>& contents);
// Checks staged collections against what they must hold.
Status CheckStaged(const Target& target, const std::vector<CollectionEntry>& expected);

// Documents gathered into one insert per batch.
class Batch
{
public:
    Batch(const Target& target, std::string collection, bool ignoreDuplicates = false)
        : target_(target), collection_(std::move(collection)), ignoreDuplicates_(ignoreDuplicates)
    {
    }
    Status Add(const std::uint8_t* data, std::size_t length);
    Status Flush();
    std::int64_t Inserted() const { return inserted_; }

private:
    const Target& target_;
    std::string collection_;
    bool ignoreDuplicates_;
    std::vector<std::string> buffers_;
    std::size_t bytes_ = 0;
    std::int64_t inserted_ = 0;
};

} // namespace kivora::backup::detail
