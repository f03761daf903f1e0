#pragma once

// The one connection to the database, shared by the event thread and background tasks
// through a client pool, and the handful of primitive operations everything else is made of.

#include "utils/bsoncodec.h"
#include "utils/error.h"
#include "utils/report.h"

#include <mongoc/mongoc.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kivora {

inline constexpr std::string_view kDefaultConnectionString = "mongodb://localhost:27017";
inline constexpr std::string_view kDatabaseName = "kivora-finance";
// The bundled server's data folder as the launchers start it (in the working folder), and the file in which
// it says why it refused to start on it.
inline constexpr std::string_view kDataFolder = "data";
inline constexpr std::string_view kDamageReportFile = "DAMAGED.txt";

// The connection string: KIVORA_MONGODB_URI when set, otherwise the local server.
std::string ConnectionString();

// Connects and pings under one 10-second deadline; on failure shows the "MongoDB Connect"
// dialog on `window` and leaves the application without a client.
void ConnectDB(const std::string& uri, Window window);
// What the bundled server wrote to `dataFolder`/DAMAGED.txt when it refused to start on a damaged data
// folder (what is damaged and how to recover); empty when there is no such file. The launchers keep the
// server's data in "data" of the working folder. A failed connection shows this report when there is one.
std::string DatabaseDamageReport(const std::string& dataFolder = std::string(kDataFolder));

// The process-wide client pool; null while not connected.
mongoc_client_pool_t* Client();

// Called with the name of every command the pool's clients send (benchmarks count round trips).
// Must be set before ConnectDB.
void SetCommandObserver(std::function<void(const char* commandName)> observer);

// For tests: another database name, and dropping the client again.
void SetDatabaseNameForTesting(std::string name);
std::string DatabaseName();
void ResetClientForTesting();

// A collection handle together with the pooled client it came from; both go back when it dies.
class Collection
{
public:
    Collection(mongoc_client_pool_t* pool, mongoc_client_t* client, mongoc_collection_t* collection);
    Collection(Collection&&) noexcept;
    Collection& operator=(Collection&&) = delete;
    ~Collection();
    mongoc_collection_t* get() const { return collection_; }

private:
    mongoc_client_pool_t* pool_;
    mongoc_client_t* client_;
    mongoc_collection_t* collection_;
};

// A pooled client's collection. Calls made on the event thread (the thread that called ConnectDB) are
// bounded to about 10 s, calls from background tasks to 2 minutes, calls under ShortCalls to 5 s; a
// connection string that sets socketTimeoutMS keeps its own bound for all of them.
Result<Collection> GetCollection(std::string_view collectionName);

// While one lives, this thread's database calls give up after about 5 s (the dashboard's statistics).
struct ShortCalls
{
    ShortCalls();
    ~ShortCalls();
    ShortCalls(const ShortCalls&) = delete;
    ShortCalls& operator=(const ShortCalls&) = delete;
};

// While one lives, this thread's database calls have the event thread's bound of about 10 s: work a screen
// hands to a background thread while the user waits for it.
struct WindowCalls
{
    WindowCalls();
    ~WindowCalls();
    WindowCalls(const WindowCalls&) = delete;
    WindowCalls& operator=(const WindowCalls&) = delete;
};

Error ToError(const bson_error_t& error);
// A write whose answer never came: it may or may not have been applied.
bool OutcomeUnknown(const Error& error);

// Primitive operations on one collection; they show nothing. Writes are refused while a restore holds the books.
using DocumentVisitor = std::function<Status(const bson_t*)>;
Status InsertOne(std::string_view collection, const bson_t* document);
// One round trip for many documents (bulk loading).
Status InsertMany(std::string_view collection, std::span<const bson_t* const> documents);
Status FindEach(std::string_view collection, const bson_t* filter, const bson_t* options, const DocumentVisitor& visit);
Result<std::int64_t> CountDocuments(std::string_view collection, const bson_t* filter);
// Both fail with the not-found error when nothing matched.
Status UpdateOne(std::string_view collection, const bson_t* filter, const bson_t* update);
Status DeleteOne(std::string_view collection, const bson_t* filter);
Status AggregateEach(std::string_view collection, const bson_t* pipeline, const bson_t* options,
                     const DocumentVisitor& visit);

BsonPtr IdFilter(const ObjectId& id);

// Indexes that keep the queries cheap and usernames unique; failures are ignored.
void EnsureIndexes();

} // namespace kivora
