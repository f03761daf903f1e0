/*
 * Opens the MongoDB connection and runs reads, counts, writes and aggregations over it. ConnectDB
 * comes first: it pings the server, builds three client pools that differ in how long a socket may
 * stay silent, and publishes them in atomics; before that, GetCollection reports not connected.
 * GetCollection chooses a pool by the calling thread and the scopes open on it, and the Collection
 * it returns hands its client back on destruction. Inserts, updates and deletes first ask
 * restore::CheckWritable. Indexes are created on a separate thread, which must finish before the
 * pools are destroyed.
 */
#include "utils/db.h"

#include "utils/backup.h"
#include "utils/restoreMarker.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <utility>

namespace kivora {
namespace {

struct UriDeleter
{
    void operator()(mongoc_uri_t* uri) const { mongoc_uri_destroy(uri); }
};
struct ClientDeleter
{
    void operator()(mongoc_client_t* client) const { mongoc_client_destroy(client); }
};
struct CursorDeleter
{
    void operator()(mongoc_cursor_t* cursor) const { mongoc_cursor_destroy(cursor); }
};
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDeleter>;
using SingleClientPtr = std::unique_ptr<mongoc_client_t, ClientDeleter>;
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

// Written once when the connection succeeds, read by every thread afterwards.
std::atomic<mongoc_client_pool_t*> clientPool{nullptr};
// A plain string without a lock, so it may change only while no other thread is using the
// database.
std::string databaseName{kDatabaseName};

constexpr std::int32_t kConnectDeadlineMs = 10'000;
// Later operations give up quickly when the server is gone, so the screens never hang for long.
constexpr std::int32_t kOperationSelectionMs = 3'000;
// A server that accepts connections but never answers: a call made on the event thread gives up after about
// 10 s, so the window never freezes on the network; background reads (pages of a long register, exports,
// statements) may legitimately take longer. A connection string that sets socketTimeoutMS keeps its own.
constexpr std::int32_t kEventThreadSocketMs = 10'000;
constexpr std::int32_t kBackgroundSocketMs = 120'000;
constexpr std::int32_t kShortSocketMs = 5'000;
std::atomic<mongoc_client_pool_t*> backgroundPool{nullptr};
std::atomic<mongoc_client_pool_t*> shortPool{nullptr};
// A default id belongs to no running thread, so no thread counts as the event thread before
// ConnectDB stores one.
std::atomic<std::thread::id> eventThread{};
// Counters, not flags, so that scopes can nest: when the inner one ends the count is still 1 and
// the outer one holds. Being thread_local, they affect only the thread that opened the scope.
thread_local int shortCalls = 0;
thread_local int windowCalls = 0;

std::function<void(const char*)> commandObserver;

void WaitForIndexing();
// EnsureIndexes on a thread of its own (the connection starts it); a second call waits for the first.
void EnsureIndexesInBackground();

void OnCommandStarted(const mongoc_apm_command_started_t* event)
{
    if (commandObserver)
        commandObserver(mongoc_apm_command_started_get_command_name(event));
}

void InitDriver()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The driver must be initialised before other driver calls and once only, while ConnectDB
        // may run again after a reset.
        mongoc_init();
        mongoc_log_set_handler(nullptr, nullptr); // the driver's own chatter stays off the console
    });
}

// A document is only valid until the next step of the cursor, so visit must copy what it keeps. An
// error from visit ends the read at once.
Status Drain(mongoc_cursor_t* cursor, const DocumentVisitor& visit)
{
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor, &doc)) {
        if (auto status = visit(doc); !status)
            return status;
    }
    // mongoc_cursor_next returns false at the end and on failure alike; without this question a
    // read cut off half-way would pass for a complete one.
    bson_error_t error;
    if (mongoc_cursor_error(cursor, &error))
        return std::unexpected(ToError(error));
    return Ok();
}

std::int64_t CountIn(const bson_t& reply, const char* key)
{
    bson_iter_t it;
    if (bson_iter_init_find(&it, &reply, key) && BSON_ITER_HOLDS_NUMBER(&it))
        return bson_iter_as_int64(&it);
    return 0;
}

// A write whose answer never came (time-out, connection lost) may still have been applied.
Error WriteError(const bson_error_t& error)
{
    // The code is left as ToError made it, so OutcomeUnknown still recognises the error after the
    // message is reworded.
    Error e = ToError(error);
    if (error.domain == MONGOC_ERROR_STREAM)
        e.message = "the database server did not answer in time, so it is not known whether this was saved (" +
                    e.message + "); look at the register before entering it again";
    return e;
}

} // namespace

std::string ConnectionString()
{
    if (const char* env = std::getenv("KIVORA_MONGODB_URI"); env && *env)
        return env;
    return std::string(kDefaultConnectionString);
}

Error ToError(const bson_error_t& error)
{
    // With the version 2 error API, server errors carry the server's own code (11000 for a duplicate key).
    const bool fromServer = error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN_ERROR;
    // Errors raised on the client side get a negative code made from their domain, away from the
    // server's positive ones: domain 2 gives -102.
    return {fromServer ? static_cast<int>(error.code) : -100 - static_cast<int>(error.domain), error.message};
}

// Returns an empty text when the file cannot be opened, which ConnectDB takes as no damage
// reported; at most the first 64 KB is read.
std::string DatabaseDamageReport(const std::string& dataFolder)
{
    std::FILE* file = std::fopen((dataFolder + "/" + std::string(kDamageReportFile)).c_str(), "rb");
    if (!file)
        return {};
    std::string text(64 * 1024, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    // The first line is when the server found the damage; the rest says what and how to recover.
    if (const auto newline = text.find('\n'); newline != std::string::npos)
        text.erase(0, newline + 1);
    return text;
}

bool OutcomeUnknown(const Error& error)
{
    // Repeats ToError's formula for the stream domain; the two must change together.
    return error.code == -100 - static_cast<int>(MONGOC_ERROR_STREAM);
}

// Returns no status: after a failure a message has been shown and the stored pools are unchanged,
// and success shows as a Client() that is not null.
void ConnectDB(const std::string& uriText, Window window)
{
    InitDriver();
    // A local server that found its data folder damaged refuses to start and says why in the folder;
    // the clerk sees that, not only "cannot connect", because nobody reads the server's own log.
    const auto failed = [window](const std::string& message) {
        if (const std::string report = DatabaseDamageReport(); !report.empty()) {
            ShowDatabaseDamaged(window,
                                "The local database server did not start: its data folder is damaged.\n\n" + report);
            return;
        }
        ShowInformation(window, "MongoDB Connect", message);
    };
    bson_error_t error{};
    UriPtr uri(mongoc_uri_new_with_error(uriText.c_str(), &error));
    if (!uri) {
        ShowInformation(window, "MongoDB Connect", std::string("Failed to connect to MongoDB: ") + error.message);
        return;
    }

    // Connect and ping under one deadline, waiting for the server rather than trying once.
    UriPtr pingUri(mongoc_uri_copy(uri.get()));
    // Set on a copy, so the pools built later from uri do not inherit the ping's limits.
    mongoc_uri_set_option_as_int32(pingUri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kConnectDeadlineMs);
    // A single client by default gives up after one failed scan of the servers; with false it
    // keeps looking until the deadline, so a server that is still starting can be found.
    mongoc_uri_set_option_as_bool(pingUri.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, false);
    mongoc_uri_set_option_as_int32(pingUri.get(), MONGOC_URI_CONNECTTIMEOUTMS, kConnectDeadlineMs);
    mongoc_uri_set_option_as_int32(pingUri.get(), MONGOC_URI_SOCKETTIMEOUTMS, kConnectDeadlineMs);
    SingleClientPtr pingClient(mongoc_client_new_from_uri_with_error(pingUri.get(), &error));
    if (!pingClient) {
        failed(std::string("Failed to connect to MongoDB: ") + error.message);
        return;
    }
    mongoc_client_set_error_api(pingClient.get(), MONGOC_ERROR_API_VERSION_2);
    BsonPtr ping(BCON_NEW("ping", BCON_INT32(1)));
    if (!mongoc_client_command_simple(pingClient.get(), "admin", ping.get(), nullptr, nullptr, &error)) {
        failed(std::string("Failed to ping MongoDB: ") + error.message);
        return;
    }
    pingClient.reset();

    // 0 means the connection string gave no value; one that it gave is kept.
    if (mongoc_uri_get_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 0) == 0)
        mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kOperationSelectionMs);
    // One pool per bound: the event thread's, the background's, and a short one for calls that must give up
    // sooner (the dashboard's statistics).
    const bool ownSocketTimeout = mongoc_uri_has_option(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS);
    const auto newPool = [&](std::int32_t socketMs) -> mongoc_client_pool_t* {
        UriPtr bounded(mongoc_uri_copy(uri.get()));
        if (!ownSocketTimeout)
            mongoc_uri_set_option_as_int32(bounded.get(), MONGOC_URI_SOCKETTIMEOUTMS, socketMs);
        // A read retried after a time-out would double the wait of the window.
        if (socketMs < kBackgroundSocketMs && !mongoc_uri_has_option(uri.get(), MONGOC_URI_RETRYREADS))
            mongoc_uri_set_option_as_bool(bounded.get(), MONGOC_URI_RETRYREADS, false);
        mongoc_client_pool_t* created = mongoc_client_pool_new(bounded.get());
        if (!created)
            return nullptr;
        // Must be set before a client is taken. Version 2 puts server errors in the server domain,
        // which ToError relies on to keep codes such as 11000.
        mongoc_client_pool_set_error_api(created, MONGOC_ERROR_API_VERSION_2);
        if (commandObserver) {
            mongoc_apm_callbacks_t* callbacks = mongoc_apm_callbacks_new();
            mongoc_apm_set_command_started_cb(callbacks, OnCommandStarted);
            mongoc_client_pool_set_apm_callbacks(created, callbacks, nullptr);
            mongoc_apm_callbacks_destroy(callbacks);
        }
        return created;
    };
    mongoc_client_pool_t* pool = newPool(kEventThreadSocketMs);
    mongoc_client_pool_t* background = newPool(kBackgroundSocketMs);
    mongoc_client_pool_t* quick = newPool(kShortSocketMs);
    // All three or nothing: if one pool fails, those already made are destroyed and none is
    // published.
    if (!pool || !background || !quick) {
        for (mongoc_client_pool_t* made : {pool, background, quick})
            if (made)
                mongoc_client_pool_destroy(made);
        ShowInformation(window, "MongoDB Connect", "Failed to connect to MongoDB: invalid connection options");
        return;
    }
    std::puts("Connected to DB successfully");
    std::fflush(stdout);
    // The thread that runs ConnectDB is taken as the event thread, so it has to be called from
    // there.
    eventThread.store(std::this_thread::get_id());
    backgroundPool.store(background);
    shortPool.store(quick);
    // Stored last because GetCollection tests this one first: a thread that sees it set also finds
    // the other two.
    clientPool.store(pool);
    // A restore cut short by a crash or an outage is finished (or cleared away) before anyone works.
    (void)backup::FinishUnfinishedRestore();
    // Off the caller's thread: the login screen does not wait for the indexes.
    EnsureIndexesInBackground();
}

mongoc_client_pool_t* Client()
{
    return clientPool.load();
}

// Must be called before ConnectDB, since newPool registers the callback only when an observer
// exists. The observer runs on whichever thread issues the command.
void SetCommandObserver(std::function<void(const char* commandName)> observer)
{
    commandObserver = std::move(observer);
}

void SetDatabaseNameForTesting(std::string name)
{
    databaseName = std::move(name);
}
std::string DatabaseName()
{
    return databaseName;
}

void ResetClientForTesting()
{
    // The indexing thread may still hold a client of the pool, and destroying the pool under it
    // would leave that client dangling.
    WaitForIndexing();
    for (auto* slot : {&clientPool, &backgroundPool, &shortPool})
        if (auto* pool = slot->exchange(nullptr))
            mongoc_client_pool_destroy(pool);
}

ShortCalls::ShortCalls()
{
    ++shortCalls;
}

ShortCalls::~ShortCalls()
{
    --shortCalls;
}

// Lets work on another thread use the event thread's limit of 10 s; an open ShortCalls scope still
// takes precedence.
WindowCalls::WindowCalls()
{
    ++windowCalls;
}

WindowCalls::~WindowCalls()
{
    --windowCalls;
}

Collection::Collection(mongoc_client_pool_t* pool, mongoc_client_t* client, mongoc_collection_t* collection)
    : pool_(pool), client_(client), collection_(collection)
{
}

// The source is emptied, so its destructor neither destroys the collection nor returns the client
// a second time.
Collection::Collection(Collection&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), client_(std::exchange(other.client_, nullptr)),
      collection_(std::exchange(other.collection_, nullptr))
{
}

Collection::~Collection()
{
    // The collection goes first: once the client is pushed back, another thread may take it.
    if (collection_)
        mongoc_collection_destroy(collection_);
    if (client_)
        mongoc_client_pool_push(pool_, client_);
}

Result<Collection> GetCollection(std::string_view collectionName)
{
    mongoc_client_pool_t* pool = Client();
    if (!pool)
        return std::unexpected(Error::NotConnected());
    // A ShortCalls scope wins with 5 s; otherwise a WindowCalls scope or the event thread itself
    // keeps the main pool's 10 s, and a thread with neither gets 120 s, unless the connection
    // string sets its own time-out.
    if (shortCalls > 0)
        pool = shortPool.load();
    else if (windowCalls == 0 && std::this_thread::get_id() != eventThread.load())
        pool = backgroundPool.load();
    if (!pool)
        return std::unexpected(Error::NotConnected());
    // Can block while the pool's clients are all lent out, so a Collection should not be held
    // longer than the call needs.
    mongoc_client_t* client = mongoc_client_pool_pop(pool);
    const std::string name(collectionName);
    return Collection(pool, client, mongoc_client_get_collection(client, databaseName.c_str(), name.c_str()));
}

Status InsertOne(std::string_view collection, const bson_t* document)
{
    // Asked before a client is taken; a refusal goes back to the caller unchanged and nothing is
    // written.
    if (auto free = restore::CheckWritable(); !free)
        return free;
    auto coll = GetCollection(collection);
    if (!coll)
        return std::unexpected(coll.error());
    bson_error_t error;
    if (!mongoc_collection_insert_one(coll->get(), document, nullptr, nullptr, &error))
        return std::unexpected(WriteError(error));
    return Ok();
}

Status InsertMany(std::string_view collection, std::span<const bson_t* const> documents)
{
    // An empty list succeeds without looking at CheckWritable or the connection.
    if (documents.empty())
        return Ok();
    if (auto free = restore::CheckWritable(); !free)
        return free;
    auto coll = GetCollection(collection);
    if (!coll)
        return std::unexpected(coll.error());
    bson_error_t error;
    // Inserts are ordered by default, so a failing document stops the rest while those before it
    // stay stored.
    if (!mongoc_collection_insert_many(coll->get(), const_cast<const bson_t**>(documents.data()), documents.size(),
                                       nullptr, nullptr, &error))
        return std::unexpected(WriteError(error));
    return Ok();
}

Status FindEach(std::string_view collection, const bson_t* filter, const bson_t* options, const DocumentVisitor& visit)
{
    auto coll = GetCollection(collection);
    if (!coll)
        return std::unexpected(coll.error());
    // Declared after coll, so the cursor is destroyed before its client returns to the pool. The
    // client stays taken while visit runs; a visit that queries again uses a second one.
    CursorPtr cursor(mongoc_collection_find_with_opts(coll->get(), filter, options, nullptr));
    return Drain(cursor.get(), visit);
}

Result<std::int64_t> CountDocuments(std::string_view collection, const bson_t* filter)
{
    auto coll = GetCollection(collection);
    if (!coll)
        return std::unexpected(coll.error());
    bson_error_t error;
    const std::int64_t n = mongoc_collection_count_documents(coll->get(), filter, nullptr, nullptr, nullptr, &error);
    // A negative count is the driver's way of reporting failure; 0 is a valid answer.
    if (n < 0)
        return std::unexpected(ToError(error));
    return n;
}

Status UpdateOne(std::string_view collection, const bson_t* filter, const bson_t* update)
{
    if (auto free = restore::CheckWritable(); !free)
        return free;
    auto coll = GetCollection(collection);
    if (!coll)
        return std::unexpected(coll.error());
    bson_t reply;
    bson_error_t error;
    const bool ok = mongoc_collection_update_one(coll->get(), filter, update, nullptr, &reply, &error);
    // Matched, not modified: setting values that are already stored succeeds, and only a filter
    // that finds no document is not-found.
    const std::int64_t matched = CountIn(reply, "matchedCount");
    bson_destroy(&reply);
    if (!ok)
        return std::unexpected(WriteError(error));
    if (matched == 0)
        return std::unexpected(Error::NotFound());
    return Ok();
}

Status DeleteOne(std::string_view collection, const bson_t* filter)
{
    if (auto free = restore::CheckWritable(); !free)
        return free;
    auto coll = GetCollection(collection);
    if (!coll)
        return std::unexpected(coll.error());
    bson_t reply;
    bson_error_t error;
    const bool ok = mongoc_collection_delete_one(coll->get(), filter, nullptr, &reply, &error);
    // The driver initialises reply on failure too, so it is read and destroyed before ok is
    // tested.
    const std::int64_t deleted = CountIn(reply, "deletedCount");
    bson_destroy(&reply);
    if (!ok)
        return std::unexpected(WriteError(error));
    if (deleted == 0)
        return std::unexpected(Error::NotFound());
    return Ok();
}

Status AggregateEach(std::string_view collection, const bson_t* pipeline, const bson_t* options,
                     const DocumentVisitor& visit)
{
    auto coll = GetCollection(collection);
    if (!coll)
        return std::unexpected(coll.error());
    CursorPtr cursor(mongoc_collection_aggregate(coll->get(), MONGOC_QUERY_NONE, pipeline, options, nullptr));
    return Drain(cursor.get(), visit);
}

BsonPtr IdFilter(const ObjectId& id)
{
    BsonPtr filter = NewBson();
    const bson_oid_t oid = ToOid(id);
    bson_append_oid(filter.get(), "_id", -1, &oid);
    return filter;
}

namespace {

struct IndexSpec
{
    const char* key;
    bool unique;
};
struct CollectionIndexes
{
    const char* collection;
    std::initializer_list<IndexSpec> indexes;
};

// Every collection's indexes, sent as one createIndexes command per collection.
const CollectionIndexes kIndexes[] = {
    {"users", {{"username", true}, {"created_at", false}}},
    {"members", {{"created_at", false}, {"account.account-type", false}}},
    {"shares", {{"created_at", false}, {"member_id", false}}},
    {"savings", {{"created_at", false}, {"member_id", false}}},
    {"salary", {{"created_at", false}, {"member_id", false}}},
    {"business", {{"created_at", false}, {"member_id", false}}},
    {"loan_applications",
     {{"created_at", false}, {"status", false}, {"member_id", false}, {"guarantors.memberId", false}}},
    {"loan_repayments", {{"created_at", false}, {"member_id", false}, {"loan_id", false}}},
    {"logs", {{"created_at", false}}},
};

// For "member_id" in "shares" the command is {"createIndexes": "shares", "indexes": [{"key":
// {"member_id": 1}, "name": "member_id_1", "unique": false}]}. An index that already exists in the
// same form is left alone by the server, so this can run at each connection.
bool CreateIndexes(mongoc_client_t* client, const std::string& db, const char* collection,
                   std::span<const IndexSpec> indexes)
{
    BsonPtr command = NewBson();
    BSON_APPEND_UTF8(command.get(), "createIndexes", collection);
    bson_t list;
    bson_append_array_begin(command.get(), "indexes", -1, &list);
    char indexKey[16];
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        const char* k;
        bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, indexKey, sizeof indexKey);
        const std::string name = std::string(indexes[i].key) + "_1";
        bson_t entry, key;
        bson_append_document_begin(&list, k, -1, &entry);
        bson_append_document_begin(&entry, "key", -1, &key);
        bson_append_int32(&key, indexes[i].key, -1, 1);
        bson_append_document_end(&entry, &key);
        bson_append_utf8(&entry, "name", -1, name.c_str(), -1);
        bson_append_bool(&entry, "unique", -1, indexes[i].unique);
        bson_append_document_end(&list, &entry);
    }
    bson_append_array_end(command.get(), &list);
    bson_error_t error;
    return mongoc_client_command_simple(client, db.c_str(), command.get(), nullptr, nullptr, &error);
}

// The index creation started at connection; waited for before the pool goes away.
std::mutex indexingMutex;
std::future<void> indexing;

void WaitForIndexing()
{
    std::lock_guard lock(indexingMutex);
    // wait() rather than get() keeps the future valid, so later calls can wait on it again.
    if (indexing.valid())
        indexing.wait();
}

} // namespace

void EnsureIndexes()
{
    mongoc_client_pool_t* pool = Client();
    if (!pool)
        return;
    mongoc_client_t* client = mongoc_client_pool_pop(pool);
    const std::string db = databaseName;
    for (const CollectionIndexes& entry : kIndexes) {
        const std::span<const IndexSpec> all(entry.indexes.begin(), entry.indexes.size());
        if (CreateIndexes(client, db, entry.collection, all))
            continue;
        // The command is all or nothing: a database that already breaks one index (two users of one
        // name) still gets the others, and goes without that one.
        for (const IndexSpec& index : entry.indexes)
            CreateIndexes(client, db, entry.collection, std::span<const IndexSpec>(&index, 1));
    }
    mongoc_client_pool_push(pool, client);
}

namespace {

void EnsureIndexesInBackground()
{
    std::lock_guard lock(indexingMutex);
    if (indexing.valid())
        indexing.wait();
    // The future is kept because one returned by std::async blocks in its destructor; dropping it
    // here would make the caller wait for the indexes after all.
    indexing = std::async(std::launch::async, [] { EnsureIndexes(); });
}

} // namespace

} // namespace kivora
