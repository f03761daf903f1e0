/*
 * Gives each test process a database named after its process id and captures the reports that
 * would otherwise reach a window. DbTest::SetUp drives it: connect if needed, install the
 * recording sinks, empty the database, then discard reports made along the way. The sinks and
 * TakeShown share one Shown under shownMutex.
 */
#include "support/db_fixture.h"

#include <cstdlib>
#include <unistd.h>

namespace kivora::testing {
namespace {
std::mutex shownMutex;
Shown shown;
bool dropRegistered = false;

void DropDatabaseAtExit()
{
    if (auto* pool = Client()) {
        mongoc_client_t* client = mongoc_client_pool_pop(pool);
        mongoc_database_t* db = mongoc_client_get_database(client, DatabaseName().c_str());
        bson_error_t error;
        mongoc_database_drop(db, &error);
        mongoc_database_destroy(db);
        mongoc_client_pool_push(pool, client);
    }
}
} // namespace

void RecordReports()
{
    SetReportSinks({
        [](Window, const std::string& message) {
            std::lock_guard lock(shownMutex);
            shown.errors.push_back(message);
        },
        [](Window, const std::string& title, const std::string& text) {
            std::lock_guard lock(shownMutex);
            shown.informations.emplace_back(title, text);
        },
    });
}

Shown TakeShown()
{
    std::lock_guard lock(shownMutex);
    // The exchange leaves shown empty, so the next call returns just the reports made since this
    // one.
    return std::exchange(shown, {});
}

std::string TestDatabaseUri()
{
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("KIVORA_TEST_MONGODB_URI"); env && *env)
        return env;
    return "mongodb://127.0.0.1:27017";
}

bool ConnectTestDatabase()
{
    if (!Client()) {
        // Process id 4242 gives kivora-test-4242, so processes running at once on one server do
        // not empty each other's collections.
        SetDatabaseNameForTesting("kivora-test-" + std::to_string(::getpid()));
        RecordReports();
        ConnectDB(TestDatabaseUri(), nullptr);
        if (Client() && !dropRegistered) {
            dropRegistered = true;
            std::atexit(DropDatabaseAtExit);
        }
        TakeShown();
    }
    return Client() != nullptr;
}

void EmptyTestDatabase()
{
    mongoc_client_pool_t* pool = Client();
    ASSERT_NE(pool, nullptr);
    mongoc_client_t* client = mongoc_client_pool_pop(pool);
    mongoc_database_t* db = mongoc_client_get_database(client, DatabaseName().c_str());
    bson_error_t error;
    char** names = mongoc_database_get_collection_names_with_opts(db, nullptr, &error);
    // A failed listing yields null, which skips the loop; bson_strfreev accepts null too.
    for (char** name = names; name && *name; ++name) {
        mongoc_collection_t* coll = mongoc_database_get_collection(db, *name);
        mongoc_collection_drop(coll, &error);
        mongoc_collection_destroy(coll);
    }
    bson_strfreev(names);
    mongoc_database_destroy(db);
    mongoc_client_pool_push(pool, client);
    // Dropping a collection drops its indexes with it, so they must be rebuilt before a test
    // relies on them.
    EnsureIndexes();
}

void DbTest::SetUp()
{
    ASSERT_TRUE(ConnectTestDatabase()) << "no database server at " << TestDatabaseUri()
                                       << " (set KIVORA_TEST_MONGODB_URI)";
    RecordReports();
    EmptyTestDatabase();
    TakeShown();
}

void DbTest::TearDown()
{
    SetClockForTesting({});
}

BsonPtr RawDocument(std::string_view collection, const ObjectId& id)
{
    BsonPtr found;
    const BsonPtr filter = IdFilter(id);
    auto status = FindEach(collection, filter.get(), nullptr, [&](const bson_t* doc) -> Status {
        // found owns this copy, so the document outlives the callback.
        found.reset(bson_copy(doc));
        return Ok();
    });
    EXPECT_TRUE(status.has_value());
    return found;
}

} // namespace kivora::testing
