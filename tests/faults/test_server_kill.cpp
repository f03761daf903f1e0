// A write the server has acknowledged survives the server being killed outright (SIGKILL, no chance
// to flush anything): the server keeps it on disk before it answers. The test starts a server of its
// own on a data folder of its own, writes through the C driver, kills it, starts it again on the same
// folder and reads everything back.

#include "faults/server_process.h"

#include <QTemporaryDir>

#include <bson/bson.h>
#include <mongoc/mongoc.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#ifndef KIVORA_DBSERVER
#define KIVORA_DBSERVER ""
#endif

namespace {

// Other ports than the outage test's, so the two never wait for each other.
constexpr int kFirstPort = 23162; // below the ephemeral ports: see server_process.h
constexpr int kPortCount = 40;

struct ClientDeleter
{
    void operator()(mongoc_client_t* client) const { mongoc_client_destroy(client); }
};
struct CollectionDeleter
{
    void operator()(mongoc_collection_t* collection) const { mongoc_collection_destroy(collection); }
};
struct BsonDeleter
{
    void operator()(bson_t* doc) const { bson_destroy(doc); }
};
using ClientPtr = std::unique_ptr<mongoc_client_t, ClientDeleter>;
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
using BsonPtr = std::unique_ptr<bson_t, BsonDeleter>;

ClientPtr Connect(const std::string& uri)
{
    mongoc_init();
    bson_error_t error;
    ClientPtr client(mongoc_client_new(uri.c_str()));
    if (client)
        mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
    return client;
}

std::int64_t Count(mongoc_collection_t* coll)
{
    BsonPtr empty(bson_new());
    bson_error_t error;
    const std::int64_t n = mongoc_collection_count_documents(coll, empty.get(), nullptr, nullptr, nullptr, &error);
    EXPECT_GE(n, 0) << error.message;
    return n;
}

double Balance(mongoc_collection_t* coll)
{
    BsonPtr filter(BCON_NEW("_id", BCON_INT32(1)));
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, filter.get(), nullptr, nullptr);
    const bson_t* doc = nullptr;
    double balance = -1;
    bson_iter_t it;
    if (mongoc_cursor_next(cursor, &doc) && bson_iter_init_find(&it, doc, "balance"))
        balance = bson_iter_as_double(&it);
    mongoc_cursor_destroy(cursor);
    return balance;
}

TEST(ServerKill, AcknowledgedWritesSurviveSigkill)
{
    QTemporaryDir workDir;
    ASSERT_TRUE(workDir.isValid());
    kivora::testing::ServerProcess server(KIVORA_DBSERVER, workDir.filePath("db"), workDir.filePath("dbserver.log"));
    std::string why;
    ASSERT_TRUE(server.StartOnFreePort(kFirstPort, kPortCount, why)) << why;

    constexpr int kDocuments = 500;
    constexpr int kChanges = 40;
    {
        ClientPtr client = Connect(server.Uri());
        ASSERT_TRUE(client);
        CollectionPtr coll(mongoc_client_get_collection(client.get(), "kivora-kill-test", "records"));
        bson_error_t error;
        for (int i = 0; i < kDocuments; ++i) {
            BsonPtr doc(BCON_NEW("n", BCON_INT32(i), "text", BCON_UTF8("an acknowledged write")));
            ASSERT_TRUE(mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &error))
                << error.message;
        }
        BsonPtr index(BCON_NEW("createIndexes", BCON_UTF8("records"), "indexes", "[", "{", "key", "{", "n",
                               BCON_INT32(1), "}", "name", BCON_UTF8("n_1"), "unique", BCON_BOOL(true), "}",
                               "]"));
        ASSERT_TRUE(mongoc_client_command_simple(client.get(), "kivora-kill-test", index.get(), nullptr, nullptr,
                                                 &error))
            << error.message;
        BsonPtr loan(BCON_NEW("_id", BCON_INT32(1), "balance", BCON_DOUBLE(1000)));
        ASSERT_TRUE(mongoc_collection_insert_one(coll.get(), loan.get(), nullptr, nullptr, &error)) << error.message;
        for (int i = 0; i < kChanges; ++i) {
            BsonPtr filter(BCON_NEW("_id", BCON_INT32(1)));
            BsonPtr update(BCON_NEW("$inc", "{", "balance", BCON_DOUBLE(-10), "}"));
            ASSERT_TRUE(mongoc_collection_update_one(coll.get(), filter.get(), update.get(), nullptr, nullptr, &error))
                << error.message;
        }
        BsonPtr gone(BCON_NEW("n", BCON_INT32(0)));
        ASSERT_TRUE(mongoc_collection_delete_one(coll.get(), gone.get(), nullptr, nullptr, &error)) << error.message;
    }

    server.Stop(SIGKILL);
    ASSERT_TRUE(server.Restart(why)) << why;

    ClientPtr client = Connect(server.Uri());
    ASSERT_TRUE(client);
    CollectionPtr coll(mongoc_client_get_collection(client.get(), "kivora-kill-test", "records"));
    EXPECT_EQ(Count(coll.get()), kDocuments); // every insert, less the one deleted, plus the loan
    EXPECT_EQ(Balance(coll.get()), 1000 - 10 * kChanges);

    // The unique index came back too: a second document with n = 1 is refused.
    BsonPtr twin(BCON_NEW("n", BCON_INT32(1)));
    bson_error_t error;
    EXPECT_FALSE(mongoc_collection_insert_one(coll.get(), twin.get(), nullptr, nullptr, &error));
    EXPECT_EQ(error.code, 11000u) << error.message;
    server.Stop(SIGTERM);
}

} // namespace
