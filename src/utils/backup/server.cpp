/*
 * Talks to a MongoDB server on behalf of backup, restore and copy. Ours or Other yields a Target,
 * and the functions here take that Target to list, read, digest, create, rename or drop
 * collections in its one database. Reads go through EachDocument, which feeds Digest, and
 * CheckStaged compares those digests with what was expected. Writes go through Batch, which
 * buffers raw documents until a limit is reached, so a caller must finish with Flush. Failures
 * come back as error results for the caller to pass on.
 */
#include "utils/backup/server.h"

#include <algorithm>

namespace kivora::backup::detail {

// Borrows a client from the shared pool. The pool is stored in the Target so that its destructor
// pushes the client back; keeping a Target alive keeps one client out of the pool.
Result<Target> Ours()
{
    mongoc_client_pool_t* pool = Client();
    if (!pool)
        return std::unexpected(Error::NotConnected());
    return Target(pool, mongoc_client_pool_pop(pool), DatabaseName());
}

// Opens a client of its own on another server and proves the server answers before handing it out.
Result<Target> Other(const std::string& uriText)
{
    bson_error_t error{};
    std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri(
        mongoc_uri_new_with_error(uriText.c_str(), &error), &mongoc_uri_destroy);
    if (!uri)
        return std::unexpected(Fail(Error::kInvalid, std::string("The connection string is not valid: ") + error.message));
    const char* named = mongoc_uri_get_database(uri.get());
    // A connection string may name no database, or an empty one; both fall back to kDatabaseName.
    const std::string database = named && *named ? named : std::string(kDatabaseName);
    mongoc_client_t* client = mongoc_client_new_from_uri_with_error(uri.get(), &error);
    if (!client)
        return std::unexpected(ToError(error));
    // With version 2 of the error API, errors sent by the server carry their own domain, so server
    // codes can be told apart from the driver's.
    mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
    // The null pool makes the Target destroy the client instead of pushing it back. It is built
    // before the ping so that a failed ping also frees the client on return.
    Target target(nullptr, client, database);
    // Creating a client makes no connection, because the driver connects on first use. The ping
    // brings out a wrong address or an unreachable server here rather than in the middle of a
    // copy.
    BsonPtr ping(BCON_NEW("ping", BCON_INT32(1)));
    if (!mongoc_client_command_simple(client, "admin", ping.get(), nullptr, nullptr, &error))
        return std::unexpected(Fail(ToError(error).code, std::string("Cannot reach the other server: ") + error.message));
    return target;
}

std::string Hosts(const std::string& uriText)
{
    std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri(mongoc_uri_new(uriText.c_str()),
                                                                     &mongoc_uri_destroy);
    // Text that cannot be parsed becomes "?" and is not echoed, since it may still contain a
    // password.
    if (!uri)
        return "?";
    std::string hosts;
    // Joins the parsed hosts with commas: two hosts a and b on the default port give
    // "a:27017,b:27017".
    for (const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri.get()); h; h = h->next)
        hosts += (hosts.empty() ? "" : ",") + std::string(h->host_and_port);
    return hosts;
}

// Runs one command on the named database, which need not be the Target's own: renames go to
// "admin". When the caller passes a reply, it must destroy it afterwards, also on failure.
Status Command(const Target& target, const char* database, const bson_t* command, bson_t* reply)
{
    bson_error_t error;
    bson_t local;
    // The driver initialises the reply even when the command fails, so the local one is destroyed
    // below before the result is looked at.
    const bool ok = mongoc_client_command_simple(target.client(), database, command, nullptr, reply ? reply : &local,
                                                 &error);
    if (!reply)
        bson_destroy(&local);
    if (!ok)
        return std::unexpected(ToError(error));
    return Ok();
}

namespace {

// Tells live collections from helpers. Staged, set-aside and kept collections, the journal and the
// restore marker share the database with the data, and would be listed and counted as data without
// this test.
bool IsOurs(const std::string& name)
{
    return !name.starts_with("system.") && !name.starts_with(kStagingPrefix) && !name.starts_with(kAsidePrefix) &&
           !name.starts_with(kKeptPrefix) && name != kJournalCollection && name != restore::kMarkerCollection;
}

} // namespace

Result<std::vector<CollectionInfo>> ListCollections(const Target& target, bool staging)
{
    DatabasePtr db = target.Database();
    CursorPtr cursor(mongoc_database_find_collections_with_opts(db.get(), nullptr));
    std::vector<CollectionInfo> found;
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
        bson_iter_t it;
        if (!bson_iter_init_find(&it, doc, "name") || !BSON_ITER_HOLDS_UTF8(&it))
            continue;
        const std::string name = bson_iter_utf8(&it, nullptr);
        // Views and other special kinds are passed over. An entry without a type field counts as a
        // collection.
        if (bson_iter_init_find(&it, doc, "type") && BSON_ITER_HOLDS_UTF8(&it) &&
            std::string_view(bson_iter_utf8(&it, nullptr)) != "collection")
            continue;
        const bool isStaging = name.rfind(kStagingPrefix, 0) == 0;
        if (staging ? !isStaging : !IsOurs(name))
            continue;
        // Options start as an empty document, so callers can append them without a null check even
        // if the server lists none.
        CollectionInfo info{name, NewBson()};
        if (bson_iter_init_find(&it, doc, "options") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
            std::uint32_t len = 0;
            const std::uint8_t* data = nullptr;
            bson_iter_document(&it, &len, &data);
            // The bytes at data belong to the cursor's current document and go away with the next
            // step, so they are copied into a document of their own.
            info.options.reset(bson_new_from_data(data, len));
        }
        found.push_back(std::move(info));
    }
    bson_error_t error;
    // The cursor loop ends in the same way on exhaustion and on failure. Without this check a
    // broken connection would pass for a short but complete list.
    if (mongoc_cursor_error(cursor.get(), &error))
        return std::unexpected(ToError(error));
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return found;
}

Status EachDocument(const Target& target, const std::string& collection,
                    const std::function<Status(const bson_t*)>& visit)
{
    CollectionPtr coll = target.Collection(collection);
    BsonPtr filter = NewBson();
    // The fixed _id order makes digests comparable: the same documents stored in another order
    // still reach the visitor in the same sequence.
    BsonPtr options(BCON_NEW("sort", "{", "_id", BCON_INT32(1), "}"));
    CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), options.get(), nullptr));
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
        // The document is only valid during the visit; a visitor that needs it longer must copy
        // it, as Batch::Add does. The first failing visit ends the walk and its error is returned.
        if (auto status = visit(doc); !status)
            return status;
    }
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error))
        return std::unexpected(ToError(error));
    return Ok();
}

Result<CollectionEntry> Digest(const Target& target, const std::string& collection, const std::string& asName)
{
    CollectionEntry entry{asName, 0, {}, 0};
    archive::Sha256 sha;
    auto status = EachDocument(target, collection, [&](const bson_t* doc) -> Status {
        // Hashes the raw bytes of all documents one after the other. Each BSON document starts
        // with its own length, so the boundaries are part of the hash, and a changed field order
        // or number type changes the digest too.
        sha.Add({reinterpret_cast<const char*>(bson_get_data(doc)), doc->len});
        entry.bytes += doc->len;
        ++entry.count;
        return Ok();
    });
    if (!status)
        return std::unexpected(status.error());
    entry.sha256 = sha.HexDigest();
    return entry;
}

Result<std::int64_t> Count(const Target& target, const std::string& collection)
{
    CollectionPtr coll = target.Collection(collection);
    BsonPtr filter = NewBson();
    bson_error_t error;
    // Counts with an empty filter, which matches every document, and not from collection metadata.
    // A negative result signals failure; a missing collection counts as 0.
    const std::int64_t n = mongoc_collection_count_documents(coll.get(), filter.get(), nullptr, nullptr, nullptr, &error);
    if (n < 0)
        return std::unexpected(ToError(error));
    return n;
}

Result<std::vector<BsonPtr>> Indexes(const Target& target, const std::string& collection)
{
    CollectionPtr coll = target.Collection(collection);
    CursorPtr cursor(mongoc_collection_find_indexes_with_opts(coll.get(), nullptr));
    std::vector<BsonPtr> indexes;
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
        BsonPtr definition = NewBson();
        // The noinit copy appends to a document that must already be initialised, hence NewBson
        // first. The "v" field stays in here and is taken out later by CreateIndexes.
        bson_copy_to_excluding_noinit(doc, definition.get(), "ns", nullptr);
        indexes.push_back(std::move(definition));
    }
    bson_error_t error;
    // Code 26 means that the namespace does not exist; it yields an empty list instead of an
    // error.
    if (mongoc_cursor_error(cursor.get(), &error) && error.code != 26) // a collection without documents yet
        return std::unexpected(ToError(error));
    return indexes;
}

namespace {

// Canonical extended JSON keeps the number types, so a 32-bit 1 is written as {"$numberInt":"1"}
// and can be read back as the same type. If the conversion fails, the result is "{}", whose length
// is the 2 below.
std::string CanonicalJson(const bson_t* doc)
{
    std::size_t length = 0;
    char* text = bson_as_canonical_extended_json(doc, &length);
    std::string result(text ? text : "{}", text ? length : 2);
    bson_free(text);
    return result;
}

} // namespace

std::string MetadataJson(const CollectionInfo& info, const std::vector<BsonPtr>& indexes)
{
    BsonPtr doc = NewBson();
    bson_append_document(doc.get(), "options", -1, info.options.get());
    bson_t array;
    bson_append_array_begin(doc.get(), "indexes", -1, &array);
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        // A BSON array is a document whose keys are the positions as text: "0", "1", "2" and so
        // on.
        const std::string key = std::to_string(i);
        bson_append_document(&array, key.c_str(), -1, indexes[i].get());
    }
    bson_append_array_end(doc.get(), &array);
    bson_append_utf8(doc.get(), "collectionName", -1, info.name.c_str(), -1);
    bson_append_utf8(doc.get(), "type", -1, "collection", -1);
    return CanonicalJson(doc.get());
}

Status Drop(const Target& target, const std::string& collection)
{
    CollectionPtr coll = target.Collection(collection);
    bson_error_t error;
    // A collection that is already gone counts as dropped, which lets an interrupted restore
    // repeat its drops.
    if (!mongoc_collection_drop_with_opts(coll.get(), nullptr, &error) && error.code != 26) // 26: no such collection
        return std::unexpected(ToError(error));
    return Ok();
}

// Removes the collections that carry the staging prefix and stops at the first failure. What is
// left then can be removed by calling it again.
Status DropStaging(const Target& target)
{
    auto staging = ListCollections(target, true);
    if (!staging)
        return std::unexpected(staging.error());
    for (const CollectionInfo& info : *staging) {
        if (auto status = Drop(target, info.name); !status)
            return status;
    }
    return Ok();
}

Status CreateCollection(const Target& target, const std::string& name, const bson_t* options)
{
    DatabasePtr db = target.Database();
    bson_error_t error;
    mongoc_collection_t* created = mongoc_database_create_collection(db.get(), name.c_str(), options, &error);
    if (!created)
        return std::unexpected(ToError(error));
    // This frees the client-side handle only; the collection on the server stays.
    mongoc_collection_destroy(created);
    return Ok();
}

Status CreateIndexes(const Target& target, const std::string& collection, const std::vector<BsonPtr>& definitions)
{
    BsonPtr command = NewBson();
    bson_append_utf8(command.get(), "createIndexes", -1, collection.c_str(), -1);
    bson_t array;
    bson_append_array_begin(command.get(), "indexes", -1, &array);
    int n = 0;
    for (const BsonPtr& definition : definitions) {
        bson_iter_t it;
        // The server creates the _id index together with the collection, so its definition is left
        // out.
        if (bson_iter_init_find(&it, definition.get(), "name") && BSON_ITER_HOLDS_UTF8(&it) &&
            std::string_view(bson_iter_utf8(&it, nullptr)) == "_id_")
            continue;
        BsonPtr clean = NewBson();
        bson_copy_to_excluding_noinit(definition.get(), clean.get(), "v", "ns", nullptr);
        // The key counts the definitions kept, not those read, so that the array has no gaps:
        // _id_, a_1, b_1 gives "0" for a_1 and "1" for b_1.
        const std::string key = std::to_string(n++);
        bson_append_document(&array, key.c_str(), -1, clean.get());
    }
    bson_append_array_end(command.get(), &array);
    // The server refuses createIndexes with an empty list, so a collection with nothing but its
    // _id index is finished here.
    if (n == 0)
        return Ok();
    return Command(target, target.database().c_str(), command.get());
}

Status Rename(const Target& target, const std::string& from, const std::string& to)
{
    const std::string source = target.database() + "." + from;
    const std::string destination = target.database() + "." + to;
    BsonPtr command(BCON_NEW("renameCollection", BCON_UTF8(source.c_str()), "to", BCON_UTF8(destination.c_str()),
                             "dropTarget", BCON_BOOL(true)));
    // The rename with dropTarget replaces the destination in one command. Only code 238 leads to
    // the two-step way below; other errors are returned with the destination not dropped by this
    // function.
    auto renamed = Command(target, "admin", command.get());
    constexpr int kNotImplemented = 238;
    if (renamed || renamed.error().code != kNotImplemented)
        return renamed;
    // Servers without dropTarget: drop, then rename. The journal covers a stop in between.
    if (auto status = Drop(target, to); !status)
        return status;
    BsonPtr plain(BCON_NEW("renameCollection", BCON_UTF8(source.c_str()), "to", BCON_UTF8(destination.c_str())));
    return Command(target, "admin", plain.get());
}

Result<std::vector<CollectionEntry>> Contents(const Target& target)
{
    auto collections = ListCollections(target);
    if (!collections)
        return std::unexpected(collections.error());
    std::vector<CollectionEntry> contents;
    for (const auto& info : *collections) {
        auto n = Count(target, info.name);
        if (!n)
            return std::unexpected(n.error());
        // Only name and count are filled in; the digest stays empty and the bytes 0, so these
        // entries do not serve as the expected side of CheckStaged.
        contents.push_back({info.name, *n, {}, 0});
    }
    return contents;
}

bool HoldsDocuments(const std::vector<CollectionEntry>& contents)
{
    return std::any_of(contents.begin(), contents.end(), [](const auto& c) { return c.count > 0; });
}

std::string Listing(const std::vector<CollectionEntry>& contents)
{
    std::string text;
    for (const auto& c : contents) {
        if (c.count == 0)
            continue;
        text += (text.empty() ? "" : ", ") + c.name + " (" + std::to_string(c.count) + ")";
    }
    return text;
}

Status CheckStaged(const Target& target, const std::vector<CollectionEntry>& expected)
{
    for (const CollectionEntry& want : expected) {
        // Reads the staged copy back from the server under its final name. The count is compared
        // first because it gives a message with numbers; the digest then catches equal counts with
        // different content.
        auto got = Digest(target, kStagingPrefix + want.name, want.name);
        if (!got)
            return std::unexpected(got.error());
        if (got->count != want.count)
            return std::unexpected(Fail(kMismatch, "Collection " + Quote(want.name) + " holds " +
                                                       std::to_string(got->count) + " documents on the server, " +
                                                       std::to_string(want.count) + " were sent."));
        if (got->sha256 != want.sha256)
            return std::unexpected(
                Fail(kMismatch, "The documents of collection " + Quote(want.name) + " differ on the server."));
    }
    return Ok();
}

Status Batch::Add(const std::uint8_t* data, std::size_t length)
{
    // Copies the bytes, so the caller's buffer may be reused at once. The limits are tested after
    // adding, so a batch can pass kBatchBytes by part of its last document.
    bytes_ += length;
    buffers_.emplace_back(reinterpret_cast<const char*>(data), length);
    if (buffers_.size() >= kBatchDocuments || bytes_ >= kBatchBytes)
        return Flush();
    return Ok();
}

// Sends what is buffered as one insert. Add calls it when a limit is reached, and the caller must
// call it once more at the end, since the destructor does not send the rest.
Status Batch::Flush()
{
    if (buffers_.empty())
        return Ok();
    // These are views onto the buffers, not copies. The vector gets its full size up front so that
    // the pointers taken below stay valid, and the buffers must not change until the insert
    // returns.
    std::vector<bson_t> docs(buffers_.size());
    std::vector<const bson_t*> pointers;
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        if (!bson_init_static(&docs[i], reinterpret_cast<const std::uint8_t*>(buffers_[i].data()),
                              buffers_[i].size()))
            return std::unexpected(archive::Damaged("a document is not valid BSON"));
        pointers.push_back(&docs[i]);
    }
    CollectionPtr coll = target_.Collection(collection_);
    // An ordered insert stops at the first error. When duplicates are to be ignored it must be
    // unordered, so that the documents after a duplicate are still inserted.
    BsonPtr options(BCON_NEW("ordered", BCON_BOOL(!ignoreDuplicates_)));
    bson_t reply;
    bson_error_t error;
    const bool ok = mongoc_collection_insert_many(coll.get(), pointers.data(), pointers.size(), options.get(),
                                                  &reply, &error);
    std::int64_t inserted = 0;
    bool onlyDuplicates = true;
    bson_iter_t it;
    if (bson_iter_init_find(&it, &reply, "insertedCount") && BSON_ITER_HOLDS_NUMBER(&it))
        inserted = bson_iter_as_int64(&it);
    // One insert can fail for several documents at once, so each write error is looked at. A
    // failure that lists no write errors, such as a lost connection, is not a matter of
    // duplicates.
    if (bson_iter_init_find(&it, &reply, "writeErrors") && BSON_ITER_HOLDS_ARRAY(&it)) {
        bson_iter_t errors;
        bson_iter_recurse(&it, &errors);
        while (bson_iter_next(&errors)) {
            bson_iter_t code;
            if (BSON_ITER_HOLDS_DOCUMENT(&errors) && bson_iter_recurse(&errors, &code) &&
                bson_iter_find(&code, "code") && bson_iter_as_int64(&code) != Error::kDuplicateKey)
                onlyDuplicates = false;
        }
    } else if (!ok) {
        onlyDuplicates = false;
    }
    bson_destroy(&reply);
    // Counts what the server reports as inserted: if 3 of 10 documents exist already, Inserted
    // grows by 7.
    inserted_ += inserted;
    buffers_.clear();
    bytes_ = 0;
    if (!ok && !(ignoreDuplicates_ && onlyDuplicates))
        return std::unexpected(ToError(error));
    return Ok();
}

} // namespace kivora::backup::detail
