// A month's M-Pesa paybill statement against a large co-operative: the preview and the posting, wall time
// and the process's resident memory at its peak during each, above what it held just before.
//
//   kivora_bench_import --uri mongodb://127.0.0.1:47017/ [--members 10000] [--rows 5000] [--marker-per-write]
//
// --marker-per-write reads the restore marker before every write of the posting, as the program did before the
// rows' writes shared one reading for a moment (restore::SharedWriteCheck), for comparison.
//
// Fills `kivora-bench-import` afresh with the members (a third of them with an Active loan), writes a
// statement of `rows` payments (shares, savings and loan repayments, a few exceptions) and prints one line
// for the preview and one for the posting. The goal: 5,000 rows at 10,000 members preview in 2 s and post
// in 30 s on the bundled server, the program's added memory at most 150 MB.

#include "utils/db.h"
#include "utils/importPosting.h"
#include "utils/restoreMarker.h"
#include "utils/store.h"

#include <QCoreApplication>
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
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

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
    std::printf("%-8s %8.2f s   peak resident %7.1f MB (%+.1f MB over the %.1f MB before)\n", what, seconds,
                peak / 1024.0, (peak - before) / 1024.0, before / 1024.0);
    std::fflush(stdout);
    return result;
}

void DropDatabase()
{
    mongoc_client_t* client = mongoc_client_pool_pop(Client());
    mongoc_database_t* db = mongoc_client_get_database(client, DatabaseName().c_str());
    bson_error_t error;
    mongoc_database_drop(db, &error);
    mongoc_database_destroy(db);
    mongoc_client_pool_push(Client(), client);
}

std::string AccountNumber(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "%06d", i + 1);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string uri = ConnectionString();
    int members = 10000, rows = 5000;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--uri") && i + 1 < argc)
            uri = argv[++i];
        else if (!std::strcmp(argv[i], "--members") && i + 1 < argc)
            members = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--marker-per-write"))
            restore::SetTimingForTesting({restore::Timings().beat, restore::Timings().stale,
                                          std::chrono::milliseconds(0)}); // no window to share a reading in
    }
    SetDatabaseNameForTesting("kivora-bench-import");
    ConnectDB(uri, nullptr);
    if (!Client())
        return 1;
    DropDatabase();
    EnsureIndexes();

    const char* types[] = {"Shares", "Savings", "Salary"};
    std::vector<Member> people;
    std::vector<LoanApplication> loans;
    for (int i = 0; i < members; ++i) {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = "Member " + std::to_string(i + 1) + " Wanjiru";
        m.Personal.IdNumber = std::to_string(20000000 + i);
        m.Account.AccountNumber = AccountNumber(i);
        m.Account.AccountType = types[i % 3];
        m.Contact.Phone = "07" + std::to_string(10000000 + i);
        m.CreatedAt = m.UpdatedAt = NowStamp();
        people.push_back(m);
        if (i % 3 == 2) {
            LoanApplication loan;
            loan.ID = ObjectId::New();
            loan.MemberId = m.ID;
            loan.Member = m.Personal.FullName;
            loan.AccountNumber = m.Account.AccountNumber;
            loan.IdNumber = m.Personal.IdNumber;
            loan.Status = "Active";
            loan.Amount = loan.Balance = 100000;
            loans.push_back(loan);
        }
    }
    if (!store::InsertAll<Member>(people) || !store::InsertAll<LoanApplication>(loans))
        return 1;

    std::string csv = "Organization Name:,Kivora Bench SACCO\nOrganization Short Code:,600100\n"
                      "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,Withdrawn,"
                      "Balance,Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,A/C No.\n";
    for (int r = 0; r < rows; ++r) {
        const int m = (r * 7) % members;
        const std::string account = AccountNumber(m) + (m % 3 == 2 ? "#LN" : "");
        char line[512];
        std::snprintf(line, sizeof line,
                      "RB%07d,2026-03-%02d 10:%02d:00,2026-03-%02d 10:%02d:00,Pay Bill Online,%s,\"%d.00\",,"
                      "\"1,000,000.00\",true,Pay Bill Online,07%d - MEMBER %d WANJIRU,,%s\n",
                      r, 1 + r % 28, r % 60, 1 + r % 28, r % 60, r % 50 == 0 ? "Failed" : "Completed",
                      500 + (r % 20) * 50, 10000000 + m, m + 1, r % 97 == 0 ? "" : account.c_str());
        csv += line;
    }
    QTemporaryDir folder;
    const std::string path = folder.filePath("statement.csv").toStdString();
    std::ofstream(path, std::ios::binary) << csv;
    std::printf("%d members, %zu Active loans, a statement of %d rows (%.1f MB)\n", members, loans.size(), rows,
                csv.size() / (1024.0 * 1024.0));

    auto file = Measure("preview", [&] { return imports::PreviewFile(path); });
    if (!file) {
        std::fprintf(stderr, "%s\n", file.error().message.c_str());
        return 1;
    }
    const imports::Totals totals = imports::Summarise(file->preview);
    std::printf("         %zu to post, %zu rows in all\n", totals.posting.count, file->preview.rows.size());
    imports::PostOptions options;
    options.fileName = "statement.csv";
    options.sha256 = file->sha256;
    auto batch = Measure("post", [&] { return imports::PostPreview(file->preview, options); });
    if (!batch) {
        std::fprintf(stderr, "%s\n", batch.error().message.c_str());
        return 1;
    }
    std::printf("         %zu posted, %zu exceptions\n", batch->posted, batch->exceptions);
    DropDatabase();
    return 0;
}
