#include "utils/backup.h"

#include "utils/archive.h"
#include "utils/db.h"
#include "utils/logs.h"
#include "utils/restoreMarker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kivora::backup {
namespace {

using archive::ByteSink;
using archive::ByteSource;
using nlohmann::json;

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kBatchDocuments = 1000;
constexpr std::size_t kBatchBytes = 8 * 1024 * 1024;
constexpr std::uint32_t kMaxDocumentBytes = 48 * 1024 * 1024; // the server's message limit
constexpr char kStagingFolder[] = "restore-staging";
constexpr char kSettingsFile[] = "backup.json";
constexpr char kManifestName[] = "manifest.json";
constexpr char kSequenceName[] = "account_seq.json";
constexpr char kUploads[] = "uploads/";

std::function<Status(const std::string&)> faultForTesting;
AfterRestoreHook afterRestore;

Status Fault(const std::string& stage)
{
    return faultForTesting ? faultForTesting(stage) : Ok();
}

Error Fail(int code, std::string text)
{
    return {code, std::move(text)};
}

Error Cancelled()
{
    return Fail(archive::kCancelled, "Cancelled.");
}

bool Report(const Progress& progress, const std::string& what, std::int64_t done, std::int64_t total)
{
    return !progress || progress(Step{what, done, total});
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// ---- connections ----

struct ClientDeleter
{
    void operator()(mongoc_client_t* client) const { mongoc_client_destroy(client); }
};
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

Result<Target> Ours()
{
    mongoc_client_pool_t* pool = Client();
    if (!pool)
        return std::unexpected(Error::NotConnected());
    return Target(pool, mongoc_client_pool_pop(pool), DatabaseName());
}

Result<Target> Other(const std::string& uriText)
{
    bson_error_t error{};
    std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri(
        mongoc_uri_new_with_error(uriText.c_str(), &error), &mongoc_uri_destroy);
    if (!uri)
        return std::unexpected(Fail(Error::kInvalid, std::string("The connection string is not valid: ") + error.message));
    const char* named = mongoc_uri_get_database(uri.get());
    const std::string database = named && *named ? named : std::string(kDatabaseName);
    mongoc_client_t* client = mongoc_client_new_from_uri_with_error(uri.get(), &error);
    if (!client)
        return std::unexpected(ToError(error));
    mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
    Target target(nullptr, client, database);
    BsonPtr ping(BCON_NEW("ping", BCON_INT32(1)));
    if (!mongoc_client_command_simple(client, "admin", ping.get(), nullptr, nullptr, &error))
        return std::unexpected(Fail(ToError(error).code, std::string("Cannot reach the other server: ") + error.message));
    return target;
}

// The host list of a connection string without its credentials or options, for messages and the log.
std::string Hosts(const std::string& uriText)
{
    std::unique_ptr<mongoc_uri_t, decltype(&mongoc_uri_destroy)> uri(mongoc_uri_new(uriText.c_str()),
                                                                     &mongoc_uri_destroy);
    if (!uri)
        return "?";
    std::string hosts;
    for (const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri.get()); h; h = h->next)
        hosts += (hosts.empty() ? "" : ",") + std::string(h->host_and_port);
    return hosts;
}

Status Command(const Target& target, const char* database, const bson_t* command, bson_t* reply = nullptr)
{
    bson_error_t error;
    bson_t local;
    const bool ok = mongoc_client_command_simple(target.client(), database, command, nullptr, reply ? reply : &local,
                                                 &error);
    if (!reply)
        bson_destroy(&local);
    if (!ok)
        return std::unexpected(ToError(error));
    return Ok();
}

struct CollectionInfo
{
    std::string name;
    BsonPtr options;
};

bool IsOurs(const std::string& name)
{
    return !name.starts_with("system.") && !name.starts_with(kStagingPrefix) && !name.starts_with(kAsidePrefix) &&
           !name.starts_with(kKeptPrefix) && name != kJournalCollection && name != restore::kMarkerCollection;
}

// Every collection of the database (not views, not the system's, not a restore's own), by name.
Result<std::vector<CollectionInfo>> ListCollections(const Target& target, bool staging = false)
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
        if (bson_iter_init_find(&it, doc, "type") && BSON_ITER_HOLDS_UTF8(&it) &&
            std::string_view(bson_iter_utf8(&it, nullptr)) != "collection")
            continue;
        const bool isStaging = name.rfind(kStagingPrefix, 0) == 0;
        if (staging ? !isStaging : !IsOurs(name))
            continue;
        CollectionInfo info{name, NewBson()};
        if (bson_iter_init_find(&it, doc, "options") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
            std::uint32_t len = 0;
            const std::uint8_t* data = nullptr;
            bson_iter_document(&it, &len, &data);
            info.options.reset(bson_new_from_data(data, len));
        }
        found.push_back(std::move(info));
    }
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error))
        return std::unexpected(ToError(error));
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return found;
}

// Every document of a collection, raw, in _id order.
Status EachDocument(const Target& target, const std::string& collection,
                    const std::function<Status(const bson_t*)>& visit)
{
    CollectionPtr coll = target.Collection(collection);
    BsonPtr filter = NewBson();
    BsonPtr options(BCON_NEW("sort", "{", "_id", BCON_INT32(1), "}"));
    CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), options.get(), nullptr));
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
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
    const std::int64_t n = mongoc_collection_count_documents(coll.get(), filter.get(), nullptr, nullptr, nullptr, &error);
    if (n < 0)
        return std::unexpected(ToError(error));
    return n;
}

// The index definitions as the server lists them, without the fields a restore must not send back.
Result<std::vector<BsonPtr>> Indexes(const Target& target, const std::string& collection)
{
    CollectionPtr coll = target.Collection(collection);
    CursorPtr cursor(mongoc_collection_find_indexes_with_opts(coll.get(), nullptr));
    std::vector<BsonPtr> indexes;
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
        BsonPtr definition = NewBson();
        bson_copy_to_excluding_noinit(doc, definition.get(), "ns", nullptr);
        indexes.push_back(std::move(definition));
    }
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error) && error.code != 26) // a collection without documents yet
        return std::unexpected(ToError(error));
    return indexes;
}

std::string CanonicalJson(const bson_t* doc)
{
    std::size_t length = 0;
    char* text = bson_as_canonical_extended_json(doc, &length);
    std::string result(text ? text : "{}", text ? length : 2);
    bson_free(text);
    return result;
}

// mongodump's metadata: the collection's options, its indexes, its name and type.
std::string MetadataJson(const CollectionInfo& info, const std::vector<BsonPtr>& indexes)
{
    BsonPtr doc = NewBson();
    bson_append_document(doc.get(), "options", -1, info.options.get());
    bson_t array;
    bson_append_array_begin(doc.get(), "indexes", -1, &array);
    for (std::size_t i = 0; i < indexes.size(); ++i) {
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
    if (!mongoc_collection_drop_with_opts(coll.get(), nullptr, &error) && error.code != 26) // 26: no such collection
        return std::unexpected(ToError(error));
    return Ok();
}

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
        if (bson_iter_init_find(&it, definition.get(), "name") && BSON_ITER_HOLDS_UTF8(&it) &&
            std::string_view(bson_iter_utf8(&it, nullptr)) == "_id_")
            continue;
        BsonPtr clean = NewBson();
        bson_copy_to_excluding_noinit(definition.get(), clean.get(), "v", "ns", nullptr);
        const std::string key = std::to_string(n++);
        bson_append_document(&array, key.c_str(), -1, clean.get());
    }
    bson_append_array_end(command.get(), &array);
    if (n == 0)
        return Ok();
    return Command(target, target.database().c_str(), command.get());
}

// Documents gathered into one insert per batch.
class Batch
{
public:
    Batch(const Target& target, std::string collection, bool ignoreDuplicates = false)
        : target_(target), collection_(std::move(collection)), ignoreDuplicates_(ignoreDuplicates)
    {
    }
    Status Add(const std::uint8_t* data, std::size_t length)
    {
        bytes_ += length;
        buffers_.emplace_back(reinterpret_cast<const char*>(data), length);
        if (buffers_.size() >= kBatchDocuments || bytes_ >= kBatchBytes)
            return Flush();
        return Ok();
    }
    Status Flush()
    {
        if (buffers_.empty())
            return Ok();
        std::vector<bson_t> docs(buffers_.size());
        std::vector<const bson_t*> pointers;
        for (std::size_t i = 0; i < buffers_.size(); ++i) {
            if (!bson_init_static(&docs[i], reinterpret_cast<const std::uint8_t*>(buffers_[i].data()),
                                  buffers_[i].size()))
                return std::unexpected(archive::Damaged("a document is not valid BSON"));
            pointers.push_back(&docs[i]);
        }
        CollectionPtr coll = target_.Collection(collection_);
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
        inserted_ += inserted;
        buffers_.clear();
        bytes_ = 0;
        if (!ok && !(ignoreDuplicates_ && onlyDuplicates))
            return std::unexpected(ToError(error));
        return Ok();
    }
    std::int64_t Inserted() const { return inserted_; }

private:
    const Target& target_;
    std::string collection_;
    bool ignoreDuplicates_;
    std::vector<std::string> buffers_;
    std::size_t bytes_ = 0;
    std::int64_t inserted_ = 0;
};

// ---- files ----

std::string LocalTime(std::int64_t seconds, const char* format)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string UtcTime(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A stored picture path we take into a backup or write back: "uploads/..." with plain parts only,
// so a record or an archive can never make us read or write anywhere else.
bool IsPicturePath(const std::string& path)
{
    if (path.rfind(kUploads, 0) != 0 || path.size() <= sizeof kUploads - 1 || path.size() > 1024)
        return false;
    if (path.find('\\') != std::string::npos || path.find(':') != std::string::npos ||
        path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The paths of pictures a stored record points to.
void CollectPictures(const bson_t* doc, std::set<std::string>& pictures)
{
    for (const char* key : {"personal.passport", "logo", "image"}) {
        bson_iter_t it, found;
        if (bson_iter_init(&it, doc) && bson_iter_find_descendant(&it, key, &found) && BSON_ITER_HOLDS_UTF8(&found)) {
            std::string path = bson_iter_utf8(&found, nullptr);
            if (path.rfind("./", 0) == 0)
                path.erase(0, 2);
            if (IsPicturePath(path))
                pictures.insert(path);
        }
    }
}

Result<std::uint64_t> Sync(QFileDevice& file)
{
    if (!file.flush())
        return std::unexpected(Fail(archive::kIo, "Cannot write " + file.fileName().toStdString() + ": " +
                                                      file.errorString().toStdString()));
#ifdef _WIN32
    const int synced = ::_commit(file.handle());
#else
    const int synced = ::fsync(file.handle());
#endif
    if (synced != 0)
        return std::unexpected(Fail(archive::kIo, "Cannot write " + file.fileName().toStdString() + " to disk"));
    return static_cast<std::uint64_t>(file.size());
}

ByteSink FileSink(QFileDevice& file)
{
    return [&file](std::string_view bytes) -> Status {
        if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
            return std::unexpected(Fail(archive::kIo, "Cannot write " + file.fileName().toStdString() + ": " +
                                                          file.errorString().toStdString()));
        return Ok();
    };
}

ByteSource FileSource(QFile& file)
{
    return [&file](char* buffer, std::size_t size) -> Result<std::size_t> {
        const qint64 n = file.read(buffer, static_cast<qint64>(size));
        if (n < 0)
            return std::unexpected(Fail(archive::kIo, "Cannot read " + file.fileName().toStdString() + ": " +
                                                          file.errorString().toStdString()));
        return static_cast<std::size_t>(n);
    };
}

std::string UniquePath(const QDir& folder, const std::string& stem, std::int64_t now, const std::string& rest,
                       const std::string& extension)
{
    std::string name = stem + rest + extension;
    if (!folder.exists(Q(name)))
        return folder.filePath(Q(name)).toStdString();
    name = stem + LocalTime(now, "%S") + rest + extension; // the seconds first, then a counter
    for (int n = 2; folder.exists(Q(name)); ++n)
        name = stem + LocalTime(now, "%S") + rest + "-" + std::to_string(n) + extension;
    return folder.filePath(Q(name)).toStdString();
}

// Copies a finished backup into another folder, atomically there too.
// A backup holds ID numbers, KRA PINs, photographs and password hashes: only its owner may read it.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPrivateFolder = kPrivateFile | QFileDevice::ExeOwner;

// Makes the folder (when missing) private to its owner and closes up the backups already in it, made
// before backups were private. Where the file system keeps no owner modes (a FAT USB stick) nothing
// changes, and nothing fails for it.
bool MakePrivateFolder(QDir& folder)
{
    if (!folder.mkpath(QStringLiteral(".")))
        return false;
    QFile::setPermissions(folder.absolutePath(), kPrivateFolder);
    for (const QFileInfo& info : folder.entryInfoList({QString(kFilePrefix) + "*.tar.gz", QString(kFilePrefix) + "*.tar.gz.enc"},
                                                      QDir::Files))
        if (info.permissions() & ~(kPrivateFile | QFileDevice::ReadUser | QFileDevice::WriteUser))
            QFile::setPermissions(info.absoluteFilePath(), kPrivateFile);
    return true;
}

Result<std::string> CopyInto(const std::string& source, const std::string& folderPath)
{
    QDir folder(Q(folderPath));
    if (!MakePrivateFolder(folder))
        return std::unexpected(Fail(archive::kIo, "Cannot make the folder " + folderPath));
    const QString target = folder.filePath(QFileInfo(Q(source)).fileName());
    QFile in(Q(source));
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return std::unexpected(Fail(archive::kIo, "Cannot copy the backup to " + target.toStdString()));
    out.setPermissions(kPrivateFile); // private from its first byte
    std::vector<char> buffer(kPiece);
    for (;;) {
        const qint64 n = in.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n < 0 || (n > 0 && out.write(buffer.data(), n) != n)) {
            out.cancelWriting();
            return std::unexpected(Fail(archive::kIo, "Cannot copy the backup to " + target.toStdString()));
        }
        if (n == 0)
            break;
    }
    if (auto synced = Sync(out); !synced) {
        out.cancelWriting();
        return std::unexpected(synced.error());
    }
    if (!out.commit())
        return std::unexpected(Fail(archive::kIo, "Cannot copy the backup to " + target.toStdString()));
    QFile::setPermissions(target, kPrivateFile);
    return target.toStdString();
}

// ---- the manifest ----

json ToJson(const Manifest& m)
{
    json collections = json::array();
    for (const auto& c : m.collections)
        collections.push_back({{"name", c.name}, {"count", c.count}, {"sha256", c.sha256}, {"bytes", c.bytes}});
    json pictures = json::array();
    for (const auto& p : m.pictures)
        pictures.push_back({{"path", p.path}, {"sha256", p.sha256}, {"bytes", p.bytes}});
    json sequence = nullptr;
    if (m.hasAccountSequence)
        sequence = {{"path", kSequenceName}, {"sha256", m.accountSequenceSha256}};
    return {{"format", "kivora-finance-backup"},
            {"formatVersion", 1},
            {"program", m.program},
            {"version", m.version},
            {"created", m.created},
            {"createdLocal", m.createdLocal},
            {"database", m.database},
            {"collections", collections},
            {"pictures", pictures},
            {"missingPictures", m.missingPictures},
            {"accountSequence", sequence}};
}

std::optional<Manifest> FromJson(const std::string& text)
{
    try {
        const json j = json::parse(text);
        if (j.value("format", "") != "kivora-finance-backup")
            return std::nullopt;
        Manifest m;
        m.program = j.value("program", "");
        m.version = j.value("version", "");
        m.created = j.value("created", "");
        m.createdLocal = j.value("createdLocal", "");
        m.database = j.at("database").get<std::string>();
        for (const auto& c : j.at("collections"))
            m.collections.push_back({c.at("name").get<std::string>(), c.at("count").get<std::int64_t>(),
                                     c.at("sha256").get<std::string>(), c.value("bytes", std::uint64_t{0})});
        for (const auto& p : j.at("pictures"))
            m.pictures.push_back(
                {p.at("path").get<std::string>(), p.at("sha256").get<std::string>(), p.value("bytes", std::uint64_t{0})});
        if (j.contains("missingPictures"))
            m.missingPictures = j.at("missingPictures").get<std::vector<std::string>>();
        if (j.contains("accountSequence") && j.at("accountSequence").is_object()) {
            m.hasAccountSequence = true;
            m.accountSequenceSha256 = j.at("accountSequence").at("sha256").get<std::string>();
        }
        return m;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string ProgramVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? "0.0.1" : version.toStdString();
}

void Log(const std::string& user, const std::string& title, const std::string& action, bool ok)
{
    (void)AddLog(user, title, action, ok ? "SUCCESS" : "ERROR", nullptr);
}

// ---- reading a backup file ----

// The chain from the file to the tar stream, the file recognised by its first bytes.
struct Opened
{
    std::unique_ptr<QFile> file;
    std::unique_ptr<archive::TarReader> tar;
};

Result<Opened> OpenBackup(const std::string& path, const std::string& passphrase)
{
    Opened opened;
    opened.file = std::make_unique<QFile>(Q(path));
    if (!opened.file->open(QIODevice::ReadOnly))
        return std::unexpected(Fail(archive::kIo, "Cannot open " + path + ": " +
                                                      opened.file->errorString().toStdString()));
    const QByteArray head = opened.file->peek(8);
    ByteSource source = FileSource(*opened.file);
    if (head.startsWith(QByteArray(archive::kSealMagic.data(), 8))) {
        // A sealed file ends with its end mark; without it the file was cut short.
        const qint64 size = opened.file->size();
        const qint64 end = size - static_cast<qint64>(archive::kSealEnd.size());
        if (end <= 0 || !opened.file->seek(end) ||
            opened.file->read(static_cast<qint64>(archive::kSealEnd.size())) !=
                QByteArray(archive::kSealEnd.data(), static_cast<qsizetype>(archive::kSealEnd.size())) ||
            !opened.file->seek(0))
            return std::unexpected(archive::Truncated());
        source = [file = opened.file.get(), end](char* buffer, std::size_t n) -> Result<std::size_t> {
            const qint64 want = std::min<qint64>(static_cast<qint64>(n), end - file->pos());
            if (want <= 0)
                return 0;
            const qint64 got = file->read(buffer, want);
            if (got < 0)
                return std::unexpected(Fail(archive::kIo, "Cannot read " + file->fileName().toStdString()));
            return static_cast<std::size_t>(got);
        };
        if (passphrase.empty())
            return std::unexpected(
                Fail(archive::kNeedsPassphrase, "This backup is encrypted: its passphrase is needed."));
        auto unsealed = archive::Unseal(std::move(source), passphrase);
        if (!unsealed)
            return std::unexpected(unsealed.error());
        source = std::move(*unsealed);
    } else if (!head.startsWith(QByteArray(archive::kGzipMagic.data(), 2))) {
        return std::unexpected(Fail(archive::kNotABackup, head.isEmpty() ? "The backup file is empty."
                                                                          : "This file is not a Kivora Finance backup."));
    }
    opened.tar = std::make_unique<archive::TarReader>(archive::Gunzip(std::move(source)));
    return opened;
}

// Splits the documents of a .bson entry as they stream past.
Status EachRawDocument(archive::TarReader& tar, const std::function<Status(std::string_view)>& visit)
{
    std::string document;
    std::uint64_t left = tar.Size();
    while (left > 0) {
        char lengthBytes[4];
        auto n = archive::ReadFull([&](char* b, std::size_t s) { return tar.Read(b, s); }, lengthBytes, 4);
        if (!n)
            return std::unexpected(n.error());
        if (*n < 4)
            return std::unexpected(archive::Damaged("a document is cut short"));
        std::uint32_t length = 0;
        for (int i = 3; i >= 0; --i)
            length = (length << 8) | static_cast<unsigned char>(lengthBytes[i]);
        if (length < 5 || length > kMaxDocumentBytes || length > left)
            return std::unexpected(archive::Damaged("a document's length is not valid"));
        document.assign(lengthBytes, 4);
        document.resize(length);
        auto body = archive::ReadFull([&](char* b, std::size_t s) { return tar.Read(b, s); }, document.data() + 4,
                                      length - 4);
        if (!body)
            return std::unexpected(body.error());
        if (*body < length - 4)
            return std::unexpected(archive::Damaged("a document is cut short"));
        left -= length;
        if (auto status = visit(document); !status)
            return status;
    }
    return Ok();
}

bool ValidDocument(std::string_view raw)
{
    bson_t doc;
    if (!bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()))
        return false;
    return bson_validate(&doc, BSON_VALIDATE_NONE, nullptr);
}

Result<std::string> ReadSmall(archive::TarReader& tar, std::uint64_t limit)
{
    if (tar.Size() > limit)
        return std::unexpected(archive::Damaged("the entry " + tar.Path() + " is too large"));
    std::string content(tar.Size(), '\0');
    auto n = archive::ReadFull([&](char* b, std::size_t s) { return tar.Read(b, s); }, content.data(), content.size());
    if (!n)
        return std::unexpected(n.error());
    return content;
}

// "<database>/<collection>.bson" → the pair; empty when the path is not a collection's.
std::optional<std::pair<std::string, std::string>> CollectionPath(const std::string& path, const char* extension)
{
    const std::string ext(extension);
    const auto slash = path.find('/');
    if (slash == std::string::npos || slash == 0 || path.find('/', slash + 1) != std::string::npos)
        return std::nullopt;
    if (path.size() <= slash + 1 + ext.size() || path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
        return std::nullopt;
    return std::make_pair(path.substr(0, slash), path.substr(slash + 1, path.size() - slash - 1 - ext.size()));
}

std::string Quote(const std::string& s)
{
    return "\"" + s + "\"";
}

// ---- the journal of a swap ----

struct Journal
{
    // A restore's: "staging" while the backup is loaded (the books untouched), "swap" once it goes in.
    // Empty for a copy's, which goes in as soon as it is written.
    std::string phase;
    std::string epoch;                    // the marker's when the restore wrote it
    std::vector<std::string> collections; // staged under kStagingPrefix, to be renamed in
    std::vector<std::string> drop;        // of the replaced books, absent from the backup
    std::vector<std::string> done;        // swapped in (or out) already
    std::vector<CollectionEntry> safety;  // the replaced books as the safety backup holds them
    std::string safetyBackup;             // its path, when one was made
    std::string stamp;                    // names what the restore keeps aside: 20261216-1430
    std::string stagingFolder;            // pictures and the sequence file waiting to go in; may be empty
    std::string workingFolder;
    std::string backupName;
};

BsonPtr JournalDocument(const Journal& journal)
{
    BsonPtr doc = NewBson();
    bson_append_utf8(doc.get(), "_id", -1, "restore", -1);
    auto list = [&](const char* key, const std::vector<std::string>& names) {
        bson_t array;
        bson_append_array_begin(doc.get(), key, -1, &array);
        for (std::size_t i = 0; i < names.size(); ++i)
            bson_append_utf8(&array, std::to_string(i).c_str(), -1, names[i].c_str(), -1);
        bson_append_array_end(doc.get(), &array);
    };
    list("collections", journal.collections);
    list("drop", journal.drop);
    list("done", journal.done);
    bson_t safety;
    bson_append_array_begin(doc.get(), "safety", -1, &safety);
    for (std::size_t i = 0; i < journal.safety.size(); ++i) {
        const CollectionEntry& c = journal.safety[i];
        bson_t entry;
        bson_append_document_begin(&safety, std::to_string(i).c_str(), -1, &entry);
        bson_append_utf8(&entry, "name", -1, c.name.c_str(), -1);
        bson_append_int64(&entry, "count", -1, c.count);
        bson_append_utf8(&entry, "sha256", -1, c.sha256.c_str(), -1);
        bson_append_document_end(&safety, &entry);
    }
    bson_append_array_end(doc.get(), &safety);
    bson_append_utf8(doc.get(), "phase", -1, journal.phase.c_str(), -1);
    bson_append_utf8(doc.get(), "epoch", -1, journal.epoch.c_str(), -1);
    bson_append_utf8(doc.get(), "safetyBackup", -1, journal.safetyBackup.c_str(), -1);
    bson_append_utf8(doc.get(), "stamp", -1, journal.stamp.c_str(), -1);
    bson_append_utf8(doc.get(), "stagingFolder", -1, journal.stagingFolder.c_str(), -1);
    bson_append_utf8(doc.get(), "workingFolder", -1, journal.workingFolder.c_str(), -1);
    bson_append_utf8(doc.get(), "backup", -1, journal.backupName.c_str(), -1);
    bson_append_date_time(doc.get(), "started", -1,
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
    return doc;
}

std::optional<Journal> ReadJournal(const bson_t* doc)
{
    Journal journal;
    auto list = [&](const char* key, std::vector<std::string>& names) {
        bson_iter_t it, child;
        if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &child)) {
            while (bson_iter_next(&child)) {
                if (BSON_ITER_HOLDS_UTF8(&child))
                    names.emplace_back(bson_iter_utf8(&child, nullptr));
            }
        }
    };
    auto text = [&](const char* key) -> std::string {
        bson_iter_t it;
        return bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_UTF8(&it) ? bson_iter_utf8(&it, nullptr) : "";
    };
    list("collections", journal.collections);
    list("drop", journal.drop);
    list("done", journal.done);
    bson_iter_t it, child;
    if (bson_iter_init_find(&it, doc, "safety") && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &child)) {
        while (bson_iter_next(&child)) {
            if (!BSON_ITER_HOLDS_DOCUMENT(&child))
                continue;
            std::uint32_t len = 0;
            const std::uint8_t* data = nullptr;
            bson_iter_document(&child, &len, &data);
            bson_t entry;
            if (!bson_init_static(&entry, data, len))
                continue;
            CollectionEntry c;
            bson_iter_t field;
            if (bson_iter_init_find(&field, &entry, "name") && BSON_ITER_HOLDS_UTF8(&field))
                c.name = bson_iter_utf8(&field, nullptr);
            if (bson_iter_init_find(&field, &entry, "count") && BSON_ITER_HOLDS_NUMBER(&field))
                c.count = bson_iter_as_int64(&field);
            if (bson_iter_init_find(&field, &entry, "sha256") && BSON_ITER_HOLDS_UTF8(&field))
                c.sha256 = bson_iter_utf8(&field, nullptr);
            journal.safety.push_back(std::move(c));
        }
    }
    journal.phase = text("phase");
    journal.epoch = text("epoch");
    journal.safetyBackup = text("safetyBackup");
    journal.stamp = text("stamp");
    journal.stagingFolder = text("stagingFolder");
    journal.workingFolder = text("workingFolder");
    journal.backupName = text("backup");
    return journal;
}

Result<std::optional<Journal>> FindJournal(const Target& target)
{
    std::optional<Journal> found;
    CollectionPtr coll = target.Collection(kJournalCollection);
    BsonPtr filter(BCON_NEW("_id", BCON_UTF8("restore")));
    CursorPtr cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), nullptr, nullptr));
    const bson_t* doc = nullptr;
    if (mongoc_cursor_next(cursor.get(), &doc))
        found = ReadJournal(doc);
    bson_error_t error;
    if (mongoc_cursor_error(cursor.get(), &error))
        return std::unexpected(ToError(error));
    return found;
}

Status Rename(const Target& target, const std::string& from, const std::string& to)
{
    const std::string source = target.database() + "." + from;
    const std::string destination = target.database() + "." + to;
    BsonPtr command(BCON_NEW("renameCollection", BCON_UTF8(source.c_str()), "to", BCON_UTF8(destination.c_str()),
                             "dropTarget", BCON_BOOL(true)));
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

Result<std::string> ReadSequenceNumber(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::string();
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(Fail(archive::kIo, "Cannot read " + path.toStdString()));
    try {
        const json j = json::parse(file.readAll().toStdString());
        return j.at("last_account_number").get<std::string>();
    } catch (const std::exception&) {
        return std::unexpected(Fail(archive::kIo, path.toStdString() + " is not a sequence file"));
    }
}

bool NumberBelow(const std::string& a, const std::string& b)
{
    // Zero-padded decimal numbers; a longer one is larger.
    auto strip = [](std::string s) {
        s.erase(0, std::min(s.find_first_not_of('0'), s.size()));
        return s;
    };
    const std::string x = strip(a), y = strip(b);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

Status WriteAtomically(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !Sync(file) || !file.commit())
        return std::unexpected(Fail(archive::kIo, "Cannot write " + path.toStdString()));
    return Ok();
}

// The files of a restore go in after the collections: pictures replace their namesakes, the
// sequence keeps the larger number. Every step can be done again.
Status MoveFilesIn(const Journal& journal)
{
    if (journal.stagingFolder.empty() || !QDir(Q(journal.stagingFolder)).exists())
        return Ok();
    const QDir staging(Q(journal.stagingFolder));
    const QDir working(Q(journal.workingFolder));
    QDirIterator it(staging.filePath(QStringLiteral("uploads")), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString relative = staging.relativeFilePath(from);
        const QString to = working.filePath(relative);
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::remove(to);
        if (!QFile::rename(from, to))
            return std::unexpected(Fail(archive::kIo, "Cannot put back the picture " + relative.toStdString()));
    }
    const QString stagedSequence = staging.filePath(kSequenceName);
    if (QFile::exists(stagedSequence)) {
        const QString currentPath = working.filePath(kSequenceName);
        auto staged = ReadSequenceNumber(stagedSequence);
        auto current = ReadSequenceNumber(currentPath);
        if (staged && !staged->empty() && (!current || NumberBelow(*current, *staged))) {
            QFile in(stagedSequence);
            if (!in.open(QIODevice::ReadOnly))
                return std::unexpected(Fail(archive::kIo, "Cannot read the restored sequence file"));
            if (auto status = WriteAtomically(currentPath, in.readAll()); !status)
                return status;
        }
        QFile::remove(stagedSequence);
    }
    QDir(Q(journal.stagingFolder)).removeRecursively();
    return Ok();
}

Status ApplyJournal(const Target& target, const Journal& journal)
{
    auto staged = ListCollections(target, true);
    if (!staged)
        return std::unexpected(staged.error());
    std::set<std::string> present;
    for (const auto& info : *staged)
        present.insert(info.name);
    int n = 0;
    for (const std::string& name : journal.collections) {
        if (auto status = Fault("swap:" + std::to_string(n++)); !status)
            return status;
        if (!present.contains(kStagingPrefix + name))
            continue; // renamed in an earlier attempt
        if (auto status = Rename(target, kStagingPrefix + name, name); !status)
            return status;
    }
    for (const std::string& name : journal.drop) {
        if (auto status = Drop(target, name); !status)
            return status;
    }
    if (auto status = MoveFilesIn(journal); !status)
        return status;
    return Drop(target, kJournalCollection);
}

// Written whole, in one step: a journal is either the old one or the new one, never none between.
Status WriteJournal(const Target& target, const Journal& journal)
{
    CollectionPtr coll = target.Collection(kJournalCollection);
    BsonPtr doc = JournalDocument(journal);
    BsonPtr filter(BCON_NEW("_id", BCON_UTF8("restore")));
    BsonPtr options(BCON_NEW("upsert", BCON_BOOL(true)));
    bson_error_t error;
    if (!mongoc_collection_replace_one(coll.get(), filter.get(), doc.get(), options.get(), nullptr, &error))
        return std::unexpected(ToError(error));
    return Ok();
}

// ---- the swap of a restore ----
//
// Every collection goes in by steps that can each be done again, so a restore cut off anywhere is
// finished by whoever takes it over:
//   1. the replaced collection is renamed aside (kAsidePrefix), or an empty one made there;
//   2. the staged copy is renamed into place, never over anything: a collection a racing write made
//      meanwhile joins the one aside first;
//   3. the collection is marked done in the journal;
//   4. the one aside is compared with the safety backup: what the safety backup lacks (a write that
//      raced the marker) is kept under kKeptPrefix and reported, and the rest dropped. Log entries are
//      only ever added: the late ones join the restored log instead.
// A collection of the replaced books that the backup lacks goes through 1, 3 and 4. Neither a staged
// copy nor one aside, and not done: the staging vanished, and the restore stops rather than go on.

using DocumentHashes = std::map<std::string, std::set<std::string>>;

std::string RawHash(const bson_t* doc)
{
    archive::Sha256 sha;
    sha.Add({reinterpret_cast<const char*>(bson_get_data(doc)), doc->len});
    return sha.HexDigest();
}

Result<std::set<std::string>> CollectionNames(const Target& target)
{
    DatabasePtr db = target.Database();
    bson_error_t error;
    char** names = mongoc_database_get_collection_names_with_opts(db.get(), nullptr, &error);
    if (!names)
        return std::unexpected(ToError(error));
    std::set<std::string> found;
    for (char** name = names; *name; ++name)
        found.insert(*name);
    bson_strfreev(names);
    return found;
}

// A rename that never drops what it would land on (48: the target exists).
constexpr int kNamespaceExists = 48;
Status RenameOnto(const Target& target, const std::string& from, const std::string& to)
{
    const std::string source = target.database() + "." + from;
    const std::string destination = target.database() + "." + to;
    BsonPtr command(BCON_NEW("renameCollection", BCON_UTF8(source.c_str()), "to", BCON_UTF8(destination.c_str()),
                             "dropTarget", BCON_BOOL(false)));
    return Command(target, "admin", command.get());
}

// The documents of `from` that `to` lacks (by _id) are added to it; then `from` goes.
Status MoveDocuments(const Target& target, const std::string& from, const std::string& to, std::int64_t* added = nullptr)
{
    Batch batch(target, to, true);
    auto status = EachDocument(target, from, [&](const bson_t* doc) { return batch.Add(bson_get_data(doc), doc->len); });
    if (status)
        status = batch.Flush();
    if (!status)
        return status;
    if (added)
        *added += batch.Inserted();
    return Drop(target, from);
}

Status MarkDone(const Target& target, const std::string& name)
{
    CollectionPtr coll = target.Collection(kJournalCollection);
    BsonPtr filter(BCON_NEW("_id", BCON_UTF8("restore")));
    BsonPtr update(BCON_NEW("$addToSet", "{", "done", BCON_UTF8(name.c_str()), "}"));
    bson_error_t error;
    if (!mongoc_collection_update_one(coll.get(), filter.get(), update.get(), nullptr, nullptr, &error))
        return std::unexpected(ToError(error));
    return Ok();
}

struct Swap
{
    const Target& target;
    Journal& journal;
    const restore::Hold& hold;
    const DocumentHashes* hashes; // of the safety backup's documents, when this desk could read them
    std::vector<std::string> kept;
    std::int64_t lateLogs = 0;
};

// Step 4 for one collection.
Status SettleAside(Swap& s, const std::string& name)
{
    const std::string aside = kAsidePrefix + name;
    auto names = CollectionNames(s.target);
    if (!names)
        return std::unexpected(names.error());
    if (!names->contains(aside))
        return Ok();
    if (name == "logs")
        return MoveDocuments(s.target, aside, name, &s.lateLogs);
    auto digest = Digest(s.target, aside, name);
    if (!digest)
        return std::unexpected(digest.error());
    const auto safe = std::find_if(s.journal.safety.begin(), s.journal.safety.end(),
                                   [&](const CollectionEntry& c) { return c.name == name; });
    const bool same = safe != s.journal.safety.end()
                          ? digest->count == safe->count && digest->sha256 == safe->sha256
                          : digest->count == 0;
    if (same)
        return Drop(s.target, aside);

    const std::string kept = kKeptPrefix + s.journal.stamp + "_" + name;
    if (s.hashes) {
        // Only what the safety backup lacks is kept.
        static const std::set<std::string> none;
        const auto known = s.hashes->find(name);
        const std::set<std::string>& inBackup = known != s.hashes->end() ? known->second : none;
        Batch batch(s.target, kept, true);
        auto status = EachDocument(s.target, aside, [&](const bson_t* doc) -> Status {
            if (inBackup.contains(RawHash(doc)))
                return Ok();
            return batch.Add(bson_get_data(doc), doc->len);
        });
        if (status)
            status = batch.Flush();
        if (!status)
            return status;
        if (auto dropped = Drop(s.target, aside); !dropped)
            return dropped;
    } else if (auto status = names->contains(kept) ? MoveDocuments(s.target, aside, kept) : RenameOnto(s.target, aside, kept);
               !status) {
        return status; // the safety backup cannot be read here: the whole collection is kept
    }
    auto n = Count(s.target, kept);
    if (!n)
        return std::unexpected(n.error());
    if (*n > 0)
        s.kept.push_back(std::to_string(*n) + " document" + (*n == 1 ? "" : "s") + " of " + Quote(name) +
                         " that the safety backup lacks (written while the restore ran) " + (*n == 1 ? "is" : "are") +
                         " kept in the collection " + Quote(kept) + ".");
    return Ok();
}

// Steps 1 to 3 for one collection, then 4.
Status SwapOne(Swap& s, const std::string& name, bool staged)
{
    if (std::find(s.journal.done.begin(), s.journal.done.end(), name) == s.journal.done.end()) {
        const std::string aside = kAsidePrefix + name;
        const std::string staging = kStagingPrefix + name;
        auto names = CollectionNames(s.target);
        if (!names)
            return std::unexpected(names.error());
        const bool hasStaged = names->contains(staging), hasAside = names->contains(aside),
                   hasLive = names->contains(name);
        if (staged && !hasStaged && !hasAside)
            return std::unexpected(Fail(kMismatch, "The restore cannot go on: the restored copy of collection " +
                                                       Quote(name) + " is gone from the database."));
        if (staged && hasStaged) {
            if (!hasAside) {
                auto status = hasLive ? RenameOnto(s.target, name, aside) : CreateCollection(s.target, aside, nullptr);
                if (!status)
                    return status;
            }
            auto status = RenameOnto(s.target, staging, name);
            if (!status && status.error().code == kNamespaceExists) {
                if (auto moved = MoveDocuments(s.target, name, aside); !moved)
                    return moved;
                status = RenameOnto(s.target, staging, name);
            }
            if (!status)
                return status;
        } else if (!staged && hasLive) {
            if (auto status = hasAside ? MoveDocuments(s.target, name, aside) : RenameOnto(s.target, name, aside); !status)
                return status;
        }
        if (auto status = MarkDone(s.target, name); !status)
            return status;
        s.journal.done.push_back(name);
    }
    return SettleAside(s, name);
}

// The whole swap under `hold`; stops at once when the hold is lost.
Status ApplyRestoreJournal(Swap& s)
{
    int n = 0;
    auto each = [&](const std::vector<std::string>& names, bool staged) -> Status {
        for (const std::string& name : names) {
            if (auto held = s.hold.Check(); !held)
                return held;
            if (auto status = Fault("swap:" + std::to_string(n++)); !status)
                return status;
            if (auto status = SwapOne(s, name, staged); !status)
                return status;
        }
        return Ok();
    };
    if (auto status = each(s.journal.collections, true); !status)
        return status;
    if (auto status = each(s.journal.drop, false); !status)
        return status;
    if (auto held = s.hold.Check(); !held)
        return held;
    if (auto status = MoveFilesIn(s.journal); !status)
        return status;
    return Drop(s.target, kJournalCollection);
}

// The raw-document hashes of every collection of a backup file; none when it cannot be read here.
std::optional<DocumentHashes> HashesOf(const std::string& path, const std::string& passphrase)
{
    if (path.empty())
        return std::nullopt;
    auto opened = OpenBackup(path, passphrase);
    if (!opened)
        return std::nullopt;
    DocumentHashes hashes;
    archive::TarReader& tar = *opened->tar;
    for (;;) {
        auto more = tar.Next();
        if (!more)
            return std::nullopt;
        if (!*more)
            break;
        auto bson = CollectionPath(tar.Path(), ".bson");
        if (!bson)
            continue;
        std::set<std::string>& known = hashes[bson->second];
        auto status = EachRawDocument(tar, [&](std::string_view raw) -> Status {
            archive::Sha256 sha;
            sha.Add(raw);
            known.insert(sha.HexDigest());
            return Ok();
        });
        if (!status)
            return std::nullopt;
    }
    return hashes;
}

// Clears away a restore that never reached its swap: the books were never touched.
Result<bool> ClearStaging(const Target& target, const QString& stagingFolder)
{
    auto staged = ListCollections(target, true);
    if (!staged)
        return std::unexpected(staged.error());
    const bool leftovers = !staged->empty() || (!stagingFolder.isEmpty() && QDir(stagingFolder).exists());
    if (auto status = DropStaging(target); !status)
        return std::unexpected(status.error());
    if (!stagingFolder.isEmpty())
        QDir(stagingFolder).removeRecursively();
    return leftovers;
}

std::string Stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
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

// Checks staged collections against what they must hold.
Status CheckStaged(const Target& target, const std::vector<CollectionEntry>& expected)
{
    for (const CollectionEntry& want : expected) {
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

} // namespace

// ==== backup ====

Result<BackupResult> Backup(const BackupOptions& options)
{
    auto target = Ours();
    if (!target)
        return std::unexpected(target.error());
    // Books half-way through a restore on another desk are no books to keep.
    if (auto free = restore::CheckWritable(); !free)
        return std::unexpected(free.error());
    auto fail = [&](Error error) -> Result<BackupResult> {
        if (error.code != archive::kCancelled)
            Log(options.user, "Backup", "Backup failed: " + error.message, false);
        return std::unexpected(std::move(error));
    };

    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    QDir folder(Q(options.folder));
    if (options.folder.empty() || !MakePrivateFolder(folder))
        return fail(Fail(archive::kIo, "Cannot make the backup folder " + options.folder));
    const std::string path = UniquePath(folder, FileStem(now), now, options.suffix,
                                        options.passphrase.empty() ? ".tar.gz" : ".tar.gz.enc");

    Manifest manifest;
    manifest.program = "kivora-finance";
    manifest.version = ProgramVersion();
    manifest.created = UtcTime(now);
    manifest.createdLocal = LocalTime(now, "%Y-%m-%d %H:%M:%S");
    manifest.database = target->database();

    auto collections = ListCollections(*target);
    if (!collections)
        return fail(collections.error());
    std::int64_t total = 0, done = 0;
    for (const auto& info : *collections)
        total += Count(*target, info.name).value_or(0);

    QSaveFile file(Q(path));
    if (!file.open(QIODevice::WriteOnly))
        return fail(Fail(archive::kIo, "Cannot write " + path + ": " + file.errorString().toStdString()));
    file.setPermissions(kPrivateFile); // private from its first byte
    file.setDirectWriteFallback(false);
    ByteSink toFile = FileSink(file);
    std::unique_ptr<archive::SealWriter> seal;
    if (!options.passphrase.empty()) {
        auto started = archive::SealWriter::Start(options.passphrase, toFile);
        if (!started) {
            file.cancelWriting();
            return fail(started.error());
        }
        seal = std::move(*started);
    }
    archive::GzipWriter gzip(seal ? ByteSink([&](std::string_view b) { return seal->Write(b); }) : toFile);
    archive::TarWriter tar([&](std::string_view b) { return gzip.Write(b); }, now);

    auto write = [&]() -> Status {
        std::set<std::string> pictures;
        for (const CollectionInfo& info : *collections) {
            auto indexes = Indexes(*target, info.name);
            if (!indexes)
                return std::unexpected(indexes.error());
            const std::string dir = manifest.database + "/";
            if (auto status = tar.Add(dir + info.name + ".metadata.json", MetadataJson(info, *indexes)); !status)
                return status;

            // The size goes in the entry's header, so the documents wait in a spool file first.
            QTemporaryFile spool(folder.filePath(QStringLiteral(".kivora-spool-XXXXXX")));
            if (!spool.open())
                return std::unexpected(Fail(archive::kIo, "Cannot make a temporary file in " + options.folder));
            CollectionEntry entry{info.name, 0, {}, 0};
            archive::Sha256 sha;
            ByteSink toSpool = FileSink(spool);
            auto status = EachDocument(*target, info.name, [&](const bson_t* doc) -> Status {
                const std::string_view raw(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
                sha.Add(raw);
                entry.bytes += raw.size();
                ++entry.count;
                CollectPictures(doc, pictures);
                if (++done % 500 == 0 && !Report(options.progress, "Backing up " + info.name, done, total))
                    return std::unexpected(Cancelled());
                return toSpool(raw);
            });
            if (!status)
                return status;
            entry.sha256 = sha.HexDigest();
            if (!spool.flush() || !spool.seek(0))
                return std::unexpected(Fail(archive::kIo, "Cannot read back a temporary file"));
            if (auto s = tar.Begin(dir + info.name + ".bson", entry.bytes); !s)
                return s;
            std::vector<char> buffer(kPiece);
            std::uint64_t copied = 0;
            while (copied < entry.bytes) {
                const qint64 n = spool.read(buffer.data(), static_cast<qint64>(buffer.size()));
                if (n <= 0)
                    return std::unexpected(Fail(archive::kIo, "Cannot read back a temporary file"));
                if (auto s = tar.Data({buffer.data(), static_cast<std::size_t>(n)}); !s)
                    return s;
                copied += static_cast<std::uint64_t>(n);
            }
            if (auto s = tar.End(); !s)
                return s;
            manifest.collections.push_back(entry);
            if (!Report(options.progress, "Backing up " + info.name, done, total))
                return std::unexpected(Cancelled());
        }

        const QDir working(Q(options.workingFolder));
        std::int64_t pictureNumber = 0;
        for (const std::string& picture : pictures) {
            if (!Report(options.progress, "Backing up pictures", ++pictureNumber, static_cast<std::int64_t>(pictures.size())))
                return std::unexpected(Cancelled());
            QFile in(working.filePath(Q(picture)));
            if (!QFileInfo(in.fileName()).isFile() || !in.open(QIODevice::ReadOnly)) {
                manifest.missingPictures.push_back(picture);
                continue;
            }
            const std::uint64_t size = static_cast<std::uint64_t>(in.size());
            if (auto s = tar.Begin(picture, size); !s)
                return s;
            archive::Sha256 sha;
            std::vector<char> buffer(kPiece);
            std::uint64_t copied = 0;
            while (copied < size) {
                const qint64 n = in.read(buffer.data(), static_cast<qint64>(std::min<std::uint64_t>(buffer.size(), size - copied)));
                if (n <= 0)
                    return std::unexpected(Fail(archive::kIo, "Cannot read the picture " + picture));
                sha.Add({buffer.data(), static_cast<std::size_t>(n)});
                if (auto s = tar.Data({buffer.data(), static_cast<std::size_t>(n)}); !s)
                    return s;
                copied += static_cast<std::uint64_t>(n);
            }
            if (auto s = tar.End(); !s)
                return s;
            manifest.pictures.push_back({picture, sha.HexDigest(), size});
        }

        QFile sequence(working.filePath(kSequenceName));
        if (sequence.exists()) {
            if (!sequence.open(QIODevice::ReadOnly) || sequence.size() > 1024 * 1024)
                return std::unexpected(Fail(archive::kIo, "Cannot read " + std::string(kSequenceName)));
            const QByteArray content = sequence.readAll();
            archive::Sha256 sha;
            sha.Add({content.constData(), static_cast<std::size_t>(content.size())});
            manifest.hasAccountSequence = true;
            manifest.accountSequenceSha256 = sha.HexDigest();
            if (auto s = tar.Add(kSequenceName, {content.constData(), static_cast<std::size_t>(content.size())}); !s)
                return s;
        }

        if (auto s = tar.Add(kManifestName, ToJson(manifest).dump(2) + "\n"); !s)
            return s;
        if (auto s = tar.Finish(); !s)
            return s;
        if (auto s = gzip.Finish(); !s)
            return s;
        if (seal) {
            if (auto s = seal->Finish(); !s)
                return s;
        }
        return Ok();
    };

    if (auto status = write(); !status) {
        file.cancelWriting();
        return fail(status.error());
    }
    auto bytes = Sync(file);
    if (!bytes) {
        file.cancelWriting();
        return fail(bytes.error());
    }
    if (!file.commit())
        return fail(Fail(archive::kIo, "Cannot write " + path + ": " + file.errorString().toStdString()));
    QFile::setPermissions(Q(path), kPrivateFile);

    BackupResult result{path, *bytes, std::move(manifest), {}, {}};
    if (!options.secondFolder.empty()) {
        auto copied = CopyInto(path, options.secondFolder);
        if (copied)
            result.secondCopy = *copied;
        else
            result.secondCopyError = copied.error().message;
    }
    Log(options.user, "Backup", "Backup written to " + QFileInfo(Q(path)).fileName().toStdString() +
                                    (result.secondCopyError.empty() ? "" : "; second copy failed"),
        true);
    return result;
}

// ==== verify ====

bool IsSealed(const std::string& path)
{
    QFile file(Q(path));
    return file.open(QIODevice::ReadOnly) && file.peek(8) == QByteArray(archive::kSealMagic.data(), 8);
}

Result<VerifyReport> Verify(const std::string& path, const std::string& passphrase, const Progress& progress)
{
    auto opened = OpenBackup(path, passphrase);
    if (!opened)
        return std::unexpected(opened.error());
    archive::TarReader& tar = *opened->tar;
    const qint64 fileSize = std::max<qint64>(1, opened->file->size());

    std::map<std::string, CollectionEntry> collections; // "<database>/<name>"
    std::set<std::string> metadata;
    std::map<std::string, PictureEntry> pictures;
    std::optional<std::string> sequenceSha;
    std::optional<std::string> manifestText;
    VerifyReport report;

    for (;;) {
        auto more = tar.Next();
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            break;
        if (!Report(progress, "Checking " + tar.Path(), opened->file->pos(), fileSize))
            return std::unexpected(Cancelled());
        const std::string entryPath = tar.Path();
        if (auto bson = CollectionPath(entryPath, ".bson")) {
            CollectionEntry entry{bson->second, 0, {}, 0};
            archive::Sha256 sha;
            bool invalid = false;
            auto status = EachRawDocument(tar, [&](std::string_view raw) -> Status {
                sha.Add(raw);
                entry.bytes += raw.size();
                ++entry.count;
                invalid = invalid || !ValidDocument(raw);
                return Ok();
            });
            if (!status && status.error().code != archive::kDamaged)
                return std::unexpected(status.error());
            entry.sha256 = status && !invalid ? sha.HexDigest() : "not valid BSON";
            collections[bson->first + "/" + bson->second] = entry;
        } else if (auto meta = CollectionPath(entryPath, ".metadata.json")) {
            auto text = ReadSmall(tar, 16 * 1024 * 1024);
            if (!text)
                return std::unexpected(text.error());
            bson_error_t error;
            BsonPtr parsed(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text->data()),
                                              static_cast<ssize_t>(text->size()), &error));
            if (parsed)
                metadata.insert(meta->first + "/" + meta->second);
            else
                report.problems.push_back("The indexes of collection " + Quote(meta->second) + " cannot be read.");
        } else if (entryPath.rfind(kUploads, 0) == 0) {
            PictureEntry picture{entryPath, {}, 0};
            archive::Sha256 sha;
            std::vector<char> buffer(kPiece);
            for (;;) {
                auto n = tar.Read(buffer.data(), buffer.size());
                if (!n)
                    return std::unexpected(n.error());
                if (*n == 0)
                    break;
                sha.Add({buffer.data(), *n});
                picture.bytes += *n;
            }
            picture.sha256 = sha.HexDigest();
            pictures[entryPath] = picture;
        } else if (entryPath == kSequenceName) {
            auto text = ReadSmall(tar, 1024 * 1024);
            if (!text)
                return std::unexpected(text.error());
            archive::Sha256 sha;
            sha.Add(*text);
            sequenceSha = sha.HexDigest();
        } else if (entryPath == kManifestName) {
            auto text = ReadSmall(tar, 64 * 1024 * 1024);
            if (!text)
                return std::unexpected(text.error());
            manifestText = std::move(*text);
        }
    }

    if (!manifestText)
        return std::unexpected(Fail(archive::kNotABackup, "The backup has no manifest: it is not a Kivora Finance "
                                                          "backup, or it was cut short."));
    auto manifest = FromJson(*manifestText);
    if (!manifest)
        return std::unexpected(Fail(archive::kDamaged, "The backup's manifest cannot be read."));
    report.manifest = *manifest;

    std::set<std::string> listed;
    for (const CollectionEntry& want : manifest->collections) {
        const std::string key = manifest->database + "/" + want.name;
        listed.insert(key);
        const auto found = collections.find(key);
        if (found == collections.end()) {
            report.problems.push_back("Collection " + Quote(want.name) + " is missing from the backup.");
            continue;
        }
        const CollectionEntry& got = found->second;
        if (got.sha256 == "not valid BSON")
            report.problems.push_back("The documents of collection " + Quote(want.name) + " are damaged.");
        else if (got.count != want.count)
            report.problems.push_back("Collection " + Quote(want.name) + " holds " + std::to_string(got.count) +
                                      " documents in the backup, its manifest says " + std::to_string(want.count) +
                                      ".");
        else if (got.sha256 != want.sha256)
            report.problems.push_back("A document of collection " + Quote(want.name) + " was altered.");
        if (!metadata.contains(key))
            report.problems.push_back("The indexes of collection " + Quote(want.name) +
                                      " are missing from the backup.");
    }
    for (const auto& [key, entry] : collections) {
        if (!listed.contains(key))
            report.problems.push_back("Collection " + Quote(entry.name) + " is in the backup but not in its manifest.");
    }
    for (const PictureEntry& want : manifest->pictures) {
        const auto found = pictures.find(want.path);
        if (found == pictures.end())
            report.problems.push_back("Picture " + Quote(want.path) + " is missing from the backup.");
        else if (found->second.sha256 != want.sha256)
            report.problems.push_back("Picture " + Quote(want.path) + " was altered.");
    }
    if (manifest->hasAccountSequence && !sequenceSha)
        report.problems.push_back("The account-number sequence file is missing from the backup.");
    else if (manifest->hasAccountSequence && *sequenceSha != manifest->accountSequenceSha256)
        report.problems.push_back("The account-number sequence file was altered.");
    return report;
}

// ==== restore ====

Result<std::vector<CollectionEntry>> CurrentContents()
{
    auto target = Ours();
    if (!target)
        return std::unexpected(target.error());
    return Contents(*target);
}

Result<bool> FinishUnfinishedRestore(const std::string& workingFolder)
{
    auto target = Ours();
    if (!target)
        return std::unexpected(target.error());
    // A restore holding the books, running or cut off, is never touched from here: the screens lock,
    // and an administrator finishes one that was cut off (FinishInterruptedRestore).
    auto marker = restore::Read();
    if (!marker)
        return std::unexpected(marker.error());
    if (*marker)
        return false;
    auto journal = FindJournal(*target);
    if (!journal)
        return std::unexpected(journal.error());
    const QString stagingFolder = QDir(Q(workingFolder)).filePath(kStagingFolder);
    if (!*journal)
        return ClearStaging(*target, stagingFolder); // leftovers of a restore stopped before its swap
    Journal& found = **journal;
    if (found.phase.empty()) {
        // A copy from another server into this database, cut off during its swap.
        if (auto status = ApplyJournal(*target, found); !status)
            return std::unexpected(status.error());
        Log("", "Backup Restore", "Unfinished copy into this database finished at start", true);
        return true;
    }
    // A journal without its marker (the marker was removed by hand): finished under a marker of its own.
    auto hold = restore::Hold::Take("");
    if (!hold)
        return false;
    if (found.phase == "staging") {
        auto cleared = ClearStaging(*target, Q(found.stagingFolder));
        if (cleared)
            (void)Drop(*target, kJournalCollection);
        (void)(*hold)->Release();
        return cleared ? Result<bool>(true) : std::unexpected(cleared.error());
    }
    auto hashes = HashesOf(found.safetyBackup, "");
    Swap swap{*target, found, **hold, hashes ? &*hashes : nullptr, {}, 0};
    if (auto status = ApplyRestoreJournal(swap); !status)
        return std::unexpected(status.error());
    (void)(*hold)->Release();
    Log("", "Backup Restore", "Unfinished restore from " + found.backupName + " finished at start", true);
    return true;
}

std::string FinishedRestore::Text() const
{
    std::string text = swapped ? "The interrupted restore from " + backupName + " was finished."
                               : "The interrupted restore from " + backupName +
                                     " had not yet changed the books: it was cleared away and the books are as "
                                     "they were.";
    for (const std::string& line : keptAside)
        text += "\n" + line;
    return text;
}

Result<FinishedRestore> FinishInterruptedRestore(const restore::Marker& stale, const std::string& user,
                                                 const std::string& workingFolder)
{
    auto target = Ours();
    if (!target)
        return std::unexpected(target.error());
    auto hold = restore::Hold::TakeOver(stale, user);
    if (!hold)
        return std::unexpected(hold.error());
    auto journal = FindJournal(*target);
    if (!journal)
        return std::unexpected(journal.error());
    FinishedRestore finished;
    const QString stagingFolder = QDir(Q(workingFolder)).filePath(kStagingFolder);
    if (!*journal || (*journal)->phase != "swap") {
        // Cut off before the swap: what was staged goes, the books are as they were.
        finished.backupName = *journal ? (*journal)->backupName : "a backup";
        auto cleared = ClearStaging(*target, *journal ? Q((*journal)->stagingFolder) : stagingFolder);
        if (!cleared)
            return std::unexpected(cleared.error());
        if (auto status = Drop(*target, kJournalCollection); !status)
            return std::unexpected(status.error());
    } else {
        Journal& found = **journal;
        finished.backupName = found.backupName;
        finished.swapped = true;
        auto hashes = HashesOf(found.safetyBackup, "");
        Swap swap{*target, found, **hold, hashes ? &*hashes : nullptr, {}, 0};
        if (auto status = ApplyRestoreJournal(swap); !status)
            return std::unexpected(status.error());
        finished.keptAside = swap.kept;
    }
    if (auto status = (*hold)->Release(); !status)
        return std::unexpected(status.error());
    std::string entry = finished.swapped ? "The interrupted restore from " + finished.backupName + " (started on " +
                                               stale.Desk() + " " + stale.Since() + ") was finished"
                                         : "The interrupted restore from " + finished.backupName + " (started on " +
                                               stale.Desk() + " " + stale.Since() +
                                               ") was cleared away before it changed the books";
    for (const std::string& line : finished.keptAside)
        entry += "; " + line;
    Log(user, "Backup Restore", entry, true);
    return finished;
}

Result<RestoreResult> Restore(const std::string& path, const RestoreOptions& options)
{
    const std::string fileName = QFileInfo(Q(path)).fileName().toStdString();
    auto fail = [&](Error error) -> Result<RestoreResult> {
        if (error.code != archive::kCancelled)
            Log(options.user, "Backup Restore", "Restore from " + fileName + " failed: " + error.message, false);
        return std::unexpected(std::move(error));
    };
    if (auto marker = restore::Read(); !marker)
        return fail(marker.error());
    else if (*marker)
        return fail(restore::InProgress(**marker));
    if (auto finished = FinishUnfinishedRestore(options.workingFolder); !finished)
        return fail(finished.error());

    // Read the whole file once first: a damaged backup changes nothing.
    auto report = Verify(path, options.passphrase, [&](const Step& step) {
        return Report(options.progress, "Checking the backup", step.done, step.total);
    });
    if (!report)
        return fail(report.error());
    if (!report->ok()) {
        std::string text = report->problems.front();
        for (std::size_t i = 1; i < report->problems.size(); ++i)
            text += " " + report->problems[i];
        return fail(Fail(kMismatch, text));
    }
    const Manifest& manifest = report->manifest;

    auto target = Ours();
    if (!target)
        return fail(target.error());

    // Every desk is told before anything changes, and given the time to see it and to finish a write it
    // had begun: one look of theirs and the longest write.
    auto taken = restore::Hold::Take(options.user);
    if (!taken)
        return fail(taken.error());
    restore::Hold& hold = **taken;
    auto stop = [&](Error error) -> Result<RestoreResult> {
        auto result = fail(std::move(error));
        (void)hold.Release();
        return result;
    };
    if (auto status = Fault("marked"); !status)
        return stop(status.error());
    const auto settle = restore::Timings().settle;
    const auto settleStart = std::chrono::steady_clock::now();
    for (;;) {
        const auto waited = std::chrono::steady_clock::now() - settleStart;
        if (waited >= settle)
            break;
        if (!Report(options.progress, "Waiting for the other desks to stop",
                    std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), settle.count()))
            return stop(Cancelled());
        if (auto held = hold.Check(); !held)
            return stop(held.error());
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(settle - waited, std::chrono::milliseconds(100)));
    }
    if (auto held = hold.Check(); !held)
        return stop(held.error());

    auto current = Contents(*target);
    if (!current)
        return stop(current.error());
    RestoreResult result;
    result.manifest = manifest;
    std::optional<DocumentHashes> safetyHashes;
    Journal journal;
    if (HoldsDocuments(*current)) {
        if (!options.replaceExisting)
            return stop(Fail(kNotEmpty, "The database already holds records: " + Listing(*current) + "."));
        BackupOptions safety;
        safety.folder = options.safetyFolder.empty()
                            ? QDir(Q(options.workingFolder)).filePath(QStringLiteral("backups")).toStdString()
                            : options.safetyFolder;
        safety.passphrase = options.passphrase;
        safety.workingFolder = options.workingFolder;
        safety.suffix = kBeforeRestoreSuffix;
        safety.user = options.user;
        safety.progress = [&](const Step& step) {
            return Report(options.progress, "Backing up the current books first", step.done, step.total);
        };
        auto saved = Backup(safety);
        if (!saved)
            return stop(Fail(saved.error().code, "The current books could not be backed up first: " +
                                                     saved.error().message));
        result.safetyBackup = saved->path;
        journal.safety = saved->manifest.collections;
        safetyHashes = HashesOf(saved->path, options.passphrase);
    }

    // The journal goes in before anything is staged: whoever comes upon this restore knows what it is.
    const QDir working(Q(options.workingFolder));
    const QString stagingFolder = QDir(working.absolutePath()).filePath(kStagingFolder);
    journal.phase = "staging";
    journal.epoch = hold.marker().epoch;
    journal.safetyBackup = result.safetyBackup;
    journal.stamp = Stamp();
    journal.stagingFolder = stagingFolder.toStdString();
    journal.workingFolder = working.absolutePath().toStdString();
    journal.backupName = fileName;
    if (auto status = WriteJournal(*target, journal); !status)
        return stop(status.error());
    auto cleanUp = [&] {
        if (ClearStaging(*target, stagingFolder))
            (void)Drop(*target, kJournalCollection);
    };
    auto load = [&]() -> Status {
        if (auto status = DropStaging(*target); !status)
            return status;
        QDir(stagingFolder).removeRecursively();
        if (!QDir().mkpath(stagingFolder))
            return std::unexpected(Fail(archive::kIo, "Cannot make " + stagingFolder.toStdString()));
        auto opened = OpenBackup(path, options.passphrase);
        if (!opened)
            return std::unexpected(opened.error());
        archive::TarReader& tar = *opened->tar;
        std::map<std::string, std::vector<BsonPtr>> indexes;
        std::map<std::string, BsonPtr> collectionOptions;
        std::int64_t total = 0, done = 0;
        for (const auto& c : manifest.collections)
            total += c.count;
        for (;;) {
            if (auto held = hold.Check(); !held)
                return held;
            auto more = tar.Next();
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                break;
            const std::string entryPath = tar.Path();
            auto bson = CollectionPath(entryPath, ".bson");
            auto meta = CollectionPath(entryPath, ".metadata.json");
            if (meta && meta->first == manifest.database) {
                auto text = ReadSmall(tar, 16 * 1024 * 1024);
                if (!text)
                    return std::unexpected(text.error());
                bson_error_t error;
                BsonPtr parsed(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text->data()),
                                                  static_cast<ssize_t>(text->size()), &error));
                if (!parsed)
                    return std::unexpected(archive::Damaged("the indexes of " + meta->second + " cannot be read"));
                bson_iter_t it, child;
                if (bson_iter_init_find(&it, parsed.get(), "indexes") && BSON_ITER_HOLDS_ARRAY(&it) &&
                    bson_iter_recurse(&it, &child)) {
                    while (bson_iter_next(&child)) {
                        if (!BSON_ITER_HOLDS_DOCUMENT(&child))
                            continue;
                        std::uint32_t len = 0;
                        const std::uint8_t* data = nullptr;
                        bson_iter_document(&child, &len, &data);
                        indexes[meta->second].emplace_back(bson_new_from_data(data, len));
                    }
                }
                if (bson_iter_init_find(&it, parsed.get(), "options") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
                    std::uint32_t len = 0;
                    const std::uint8_t* data = nullptr;
                    bson_iter_document(&it, &len, &data);
                    collectionOptions[meta->second].reset(bson_new_from_data(data, len));
                }
            } else if (bson && bson->first == manifest.database) {
                const std::string staged = kStagingPrefix + bson->second;
                const auto opts = collectionOptions.find(bson->second);
                const bool hasOptions = opts != collectionOptions.end() && !bson_empty(opts->second.get());
                if (auto status = CreateCollection(*target, staged, hasOptions ? opts->second.get() : nullptr);
                    !status)
                    return status;
                Batch batch(*target, staged);
                auto status = EachRawDocument(tar, [&](std::string_view raw) -> Status {
                    if (++done % 500 == 0 &&
                        !Report(options.progress, "Restoring " + bson->second, done, total))
                        return std::unexpected(Cancelled());
                    return batch.Add(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
                });
                if (!status)
                    return status;
                if (auto s = batch.Flush(); !s)
                    return s;
                if (auto s = Fault("stage:" + bson->second); !s)
                    return s;
            } else if (IsPicturePath(entryPath) || entryPath == kSequenceName) {
                const QString to = QDir(stagingFolder).filePath(Q(entryPath));
                QDir().mkpath(QFileInfo(to).absolutePath());
                QSaveFile out(to);
                if (!out.open(QIODevice::WriteOnly))
                    return std::unexpected(Fail(archive::kIo, "Cannot write " + to.toStdString()));
                std::vector<char> buffer(kPiece);
                for (;;) {
                    auto n = tar.Read(buffer.data(), buffer.size());
                    if (!n)
                        return std::unexpected(n.error());
                    if (*n == 0)
                        break;
                    if (out.write(buffer.data(), static_cast<qint64>(*n)) != static_cast<qint64>(*n))
                        return std::unexpected(Fail(archive::kIo, "Cannot write " + to.toStdString()));
                }
                if (!Sync(out) || !out.commit())
                    return std::unexpected(Fail(archive::kIo, "Cannot write " + to.toStdString()));
            }
        }
        for (const auto& c : manifest.collections) {
            if (auto status = CreateIndexes(*target, kStagingPrefix + c.name, indexes[c.name]); !status)
                return status;
        }
        if (!Report(options.progress, "Checking the restored records", total, total))
            return std::unexpected(Cancelled());
        if (auto status = CheckStaged(*target, manifest.collections); !status)
            return status;
        return Fault("staged");
    };
    if (auto status = load(); !status) {
        cleanUp();
        return stop(status.error());
    }

    // Log entries are only ever added: the replaced books' entries the backup lacks stay.
    journal.collections.clear();
    std::set<std::string> restored;
    for (const auto& c : manifest.collections) {
        journal.collections.push_back(c.name);
        restored.insert(c.name);
    }
    for (const auto& c : *current) {
        if (restored.contains(c.name))
            continue;
        if (c.name == "logs") {
            if (auto status = CreateCollection(*target, kStagingPrefix + c.name, nullptr); !status) {
                cleanUp();
                return stop(status.error());
            }
            journal.collections.push_back(c.name);
        } else {
            journal.drop.push_back(c.name);
        }
    }
    {
        Batch kept(*target, std::string(kStagingPrefix) + "logs", true);
        auto status = EachDocument(*target, "logs", [&](const bson_t* doc) {
            return kept.Add(bson_get_data(doc), doc->len);
        });
        if (status)
            status = kept.Flush();
        if (!status) {
            cleanUp();
            return stop(status.error());
        }
        result.keptLogs = kept.Inserted();
    }

    // Every staged copy is there, checked, just before the swap: one that vanished stops it here.
    auto staged = CollectionNames(*target);
    if (!staged) {
        cleanUp();
        return stop(staged.error());
    }
    for (const std::string& name : journal.collections) {
        if (!staged->contains(kStagingPrefix + name)) {
            cleanUp();
            return stop(Fail(kMismatch, "The restore stopped before it changed the books: the restored copy of "
                                        "collection " + Quote(name) + " is gone from the database."));
        }
    }
    if (auto held = hold.Check(); !held) {
        cleanUp();
        return stop(held.error());
    }
    journal.phase = "swap";
    if (auto status = WriteJournal(*target, journal); !status) {
        cleanUp();
        return stop(status.error());
    }
    // From here on the restore goes forward. Cut off, it keeps every desk locked until an administrator
    // finishes it: the marker stays, its heartbeat stops.
    Swap swap{*target, journal, hold, safetyHashes ? &*safetyHashes : nullptr, {}, 0};
    if (auto status = ApplyRestoreJournal(swap); !status)
        return fail(Fail(status.error().code,
                         status.error().message +
                             " The restore was cut off half-way: every desk stays locked until an administrator "
                             "finishes it, from the lock on any desk."));
    result.keptLogs += swap.lateLogs;
    result.keptAside = swap.kept;
    std::string entry = "Restored from " + fileName + " (" + manifest.createdLocal + ")" +
                        (result.keptLogs ? ", " + std::to_string(result.keptLogs) + " later log entries kept" : "");
    for (const std::string& line : result.keptAside)
        entry += "; " + line;
    if (auto released = hold.Release(); !released)
        return fail(released.error());
    Log(options.user, "Backup Restore", entry, true);
    if (afterRestore)
        afterRestore(result);
    return result;
}

// ==== copy to another server ====

Result<CopyResult> CopyTo(const CopyOptions& options)
{
    const std::string where = Hosts(options.uri);
    auto fail = [&](Error error) -> Result<CopyResult> {
        if (error.code != archive::kCancelled)
            Log(options.user, "Database Copy", "Copy to " + where + " failed: " + error.message, false);
        return std::unexpected(std::move(error));
    };
    auto source = Ours();
    if (!source)
        return fail(source.error());
    auto target = Other(options.uri);
    if (!target)
        return fail(target.error());
    CopyResult result;
    result.database = target->database();

    // A copy cut short during its swap is finished first.
    if (auto journal = FindJournal(*target); !journal) {
        return fail(journal.error());
    } else if (*journal) {
        if (auto status = ApplyJournal(*target, **journal); !status)
            return fail(status.error());
    }
    auto theirs = Contents(*target);
    if (!theirs)
        return fail(theirs.error());
    if (HoldsDocuments(*theirs) && !options.replaceExisting)
        return fail(Fail(kNotEmpty, "The database " + target->database() + " on " + where +
                                        " already holds records: " + Listing(*theirs) + "."));

    auto collections = ListCollections(*source);
    if (!collections)
        return fail(collections.error());
    std::int64_t total = 0, done = 0;
    for (const auto& info : *collections)
        total += Count(*source, info.name).value_or(0);

    std::vector<CollectionEntry> sent;
    auto copy = [&]() -> Status {
        if (auto status = DropStaging(*target); !status)
            return status;
        for (const CollectionInfo& info : *collections) {
            const std::string staged = kStagingPrefix + info.name;
            const bool hasOptions = info.options && !bson_empty(info.options.get());
            if (auto status = CreateCollection(*target, staged, hasOptions ? info.options.get() : nullptr); !status)
                return status;
            CollectionEntry entry{info.name, 0, {}, 0};
            archive::Sha256 sha;
            Batch batch(*target, staged);
            auto status = EachDocument(*source, info.name, [&](const bson_t* doc) -> Status {
                sha.Add({reinterpret_cast<const char*>(bson_get_data(doc)), doc->len});
                entry.bytes += doc->len;
                ++entry.count;
                if (++done % 500 == 0 && !Report(options.progress, "Copying " + info.name, done, total))
                    return std::unexpected(Cancelled());
                return batch.Add(bson_get_data(doc), doc->len);
            });
            if (!status)
                return status;
            if (auto s = batch.Flush(); !s)
                return s;
            entry.sha256 = sha.HexDigest();
            auto indexes = Indexes(*source, info.name);
            if (!indexes)
                return std::unexpected(indexes.error());
            if (auto s = CreateIndexes(*target, staged, *indexes); !s)
                return s;
            sent.push_back(entry);
        }
        if (!Report(options.progress, "Checking the copy", total, total))
            return std::unexpected(Cancelled());
        return CheckStaged(*target, sent);
    };
    if (auto status = copy(); !status) {
        (void)DropStaging(*target);
        return fail(status.error());
    }

    Journal journal;
    std::set<std::string> names;
    for (const auto& c : sent) {
        journal.collections.push_back(c.name);
        names.insert(c.name);
    }
    for (const auto& c : *theirs) {
        if (!names.contains(c.name))
            journal.drop.push_back(c.name);
    }
    journal.backupName = "a copy";
    if (auto status = WriteJournal(*target, journal); !status) {
        (void)DropStaging(*target);
        return fail(status.error());
    }
    if (auto status = ApplyJournal(*target, journal); !status)
        return fail(status.error());

    // What is now there under the real names, checked once more.
    for (const CollectionEntry& want : sent) {
        auto got = Digest(*target, want.name, want.name);
        if (!got)
            return fail(got.error());
        if (got->count != want.count || got->sha256 != want.sha256)
            return fail(Fail(kMismatch, "Collection " + Quote(want.name) + " differs on " + where + "."));
        result.collections.push_back(*got);
    }
    Log(options.user, "Database Copy", "Copied to " + target->database() + " on " + where, true);
    return result;
}

void SetAfterRestoreHook(AfterRestoreHook hook)
{
    afterRestore = std::move(hook);
}

const AfterRestoreHook& AfterRestore()
{
    return afterRestore;
}

void SetFaultForTesting(std::function<Status(const std::string& stage)> fault)
{
    faultForTesting = std::move(fault);
}

// ==== files in the backup folder ====

std::string FileStem(std::int64_t unixSeconds)
{
    return kFilePrefix + LocalTime(unixSeconds, "%Y%m%d-%H%M");
}

std::vector<BackupFile> ListBackups(const std::string& folder)
{
    std::vector<BackupFile> files;
    if (folder.empty())
        return files;
    const QDir dir(Q(folder));
    for (const QFileInfo& info : dir.entryInfoList({QString(kFilePrefix) + "*.tar.gz", QString(kFilePrefix) + "*.tar.gz.enc"},
                                                   QDir::Files, QDir::Name)) {
        files.push_back({info.absoluteFilePath().toStdString(), info.fileName().toStdString(),
                         static_cast<std::uint64_t>(info.size()), info.lastModified().toSecsSinceEpoch()});
    }
    // The name carries the time, so names sort as the backups were made.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name > b.name; });
    return files;
}

void PruneAutomaticBackups(const std::string& folder, int keep)
{
    int seen = 0;
    for (const BackupFile& file : ListBackups(folder)) {
        if (file.name.find(kAutomaticSuffix) == std::string::npos)
            continue;
        if (++seen > keep)
            QFile::remove(Q(file.path));
    }
}

std::string TodayLocalDate()
{
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return LocalTime(now, "%Y-%m-%d");
}

bool BackedUpToday(const std::string& folder)
{
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::string today = kFilePrefix + LocalTime(now, "%Y%m%d-");
    for (const BackupFile& file : ListBackups(folder)) {
        if (file.name.rfind(today, 0) == 0)
            return true;
    }
    return false;
}

Settings LoadSettings(const std::string& workingFolder)
{
    Settings settings;
    QFile file(QDir(Q(workingFolder)).filePath(kSettingsFile));
    if (!file.open(QIODevice::ReadOnly))
        return settings;
    try {
        const json j = json::parse(file.readAll().toStdString());
        settings.folder = j.value("folder", "");
        settings.secondFolder = j.value("secondFolder", "");
        settings.lastOffered = j.value("lastOffered", "");
    } catch (const std::exception&) {
    }
    return settings;
}

Status SaveSettings(const Settings& settings, const std::string& workingFolder)
{
    const json j = {{"folder", settings.folder},
                    {"secondFolder", settings.secondFolder},
                    {"lastOffered", settings.lastOffered}};
    return WriteAtomically(QDir(Q(workingFolder)).filePath(kSettingsFile), QByteArray::fromStdString(j.dump(2) + "\n"));
}

} // namespace kivora::backup
