// Backup and restore of a demo co-operative: wall time and the process's resident memory at its
// peak during each, above what it held just before.
//
//   kivora_bench_backup --uri mongodb://127.0.0.1:47017/ --members 1000 [--per-member 10] [--keep]
//
// Seeds `kivora-bench-backup-<members>` (unless it already holds that many members), backs it up
// into a temporary folder, verifies it, verifies a crafted 1.7 MB sealed file whose header asks for
// 2 GiB of key derivation (refused at once), restores the file into `kivora-bench-backup-<members>-restored` and
// prints one line per step. The restored database is dropped afterwards unless --keep is given.

#include "seed/demoData.h"
#include "utils/archive.h"
#include "utils/backup.h"
#include "utils/db.h"
#include "utils/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

using namespace kivora;

namespace {

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Samples the resident size every 5 ms while `work` runs.
template <class Work> auto Measure(const char* what, Work work)
{
    const long before = ResidentKiB();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
        while (!done) {
            const long now = ResidentKiB();
            if (now > peak)
                peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
    std::printf("%-10s %8.2f s   peak resident %7.1f MB (%+.1f MB over the %.1f MB before)\n", what, seconds,
                peak / 1024.0, (peak - before) / 1024.0, before / 1024.0);
    std::fflush(stdout);
    return result;
}

// 1.7 MB that open like a sealed backup whose header asks for 2 GiB and 64 passes of Argon2id, its
// header checksum made to fit: verify must refuse it at once, holding little.
std::string CraftedSealedFile(const QString& folder)
{
    QByteArray bytes = QByteArray::fromStdString(std::string(archive::kSealMagic));
    for (std::uint32_t value : {1u << 21, 64u, 1u})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(static_cast<char>(value >> shift));
    bytes.append(QByteArray(16 + 7 + 32, '\x5a')); // salt, nonce prefix, check value
    archive::Sha256 sha;
    sha.Add({bytes.constData(), static_cast<std::size_t>(bytes.size())});
    bytes.append(QByteArray::fromHex(QByteArray::fromStdString(sha.HexDigest())));
    while (bytes.size() < 1700 * 1024)
        bytes.append(static_cast<char>(bytes.size() * 7919));
    bytes.append(archive::kSealEnd.data(), static_cast<qsizetype>(archive::kSealEnd.size()));
    const QString path = QDir(folder).filePath("crafted.tar.gz.enc");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path.toStdString();
}

void Drop(const std::string& database)
{
    mongoc_client_t* client = mongoc_client_pool_pop(Client());
    mongoc_database_t* db = mongoc_client_get_database(client, database.c_str());
    bson_error_t error;
    mongoc_database_drop(db, &error);
    mongoc_database_destroy(db);
    mongoc_client_pool_push(Client(), client);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string uri = ConnectionString();
    int members = 1000, perMember = 10;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--uri") && i + 1 < argc)
            uri = argv[++i];
        else if (!std::strcmp(argv[i], "--members") && i + 1 < argc)
            members = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--per-member") && i + 1 < argc)
            perMember = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
    }
    const std::string source = "kivora-bench-backup-" + std::to_string(members);
    SetDatabaseNameForTesting(source);
    ConnectDB(uri, nullptr);
    if (!Client())
        return 1;
    QTemporaryDir work;
    QDir::setCurrent(work.path());

    if (store::TryCount<Member>().value_or(0) != members) {
        Drop(source);
        EnsureIndexes();
        demo::Options options;
        options.members = members;
        options.perMember = perMember;
        options.adminPassword = "bench-only-password";
        const auto start = std::chrono::steady_clock::now();
        if (!demo::Seed(options))
            return 1;
        std::printf("seeded %d members (%d records of each kind per member) in %.1f s\n", members, perMember,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    backup::BackupOptions options;
    options.folder = work.filePath("backups").toStdString();
    auto written = Measure("backup", [&] { return backup::Backup(options); });
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        return 1;
    }
    std::int64_t documents = 0;
    for (const auto& c : written->manifest.collections)
        documents += c.count;
    std::printf("           %lld documents, file %.1f MB\n", static_cast<long long>(documents),
                written->bytes / (1024.0 * 1024.0));

    auto verified = Measure("verify", [&] { return backup::Verify(written->path, ""); });
    if (!verified || !verified->ok())
        return 1;
    const std::string crafted = CraftedSealedFile(work.path());
    auto refused = Measure("crafted", [&] { return backup::Verify(crafted, "any passphrase"); });
    if (refused)
        return 1;
    std::printf("           refused: %s\n", refused.error().message.c_str());

    const std::string restored = source + "-restored";
    SetDatabaseNameForTesting(restored);
    Drop(restored);
    QTemporaryDir into;
    backup::RestoreOptions restore;
    restore.workingFolder = into.path().toStdString();
    auto result = Measure("restore", [&] { return backup::Restore(written->path, restore); });
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        return 1;
    }
    if (!keep)
        Drop(restored);
    return 0;
}
