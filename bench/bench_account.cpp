// The reads behind the Account window, the consolidated statement and the loan form's guarantor
// figures, on a seeded co-operative of a given size:
//
//   KIVORA_BENCH_MONGODB_URI=mongodb://127.0.0.1:47017/ ./build/bench/kivora_bench_account 1000
//
// Prints, per read, the median wall time of a few runs and the round trips it sent (counted with the
// driver's command monitoring). The database is kivora-bench-<members>, seeded once like kivora_bench's.

#include "helpers/accountStatement.h"
#include "seed/demoData.h"
#include "utils/account.h"
#include "utils/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace kivora;

namespace {

// Raised by the observer that main installs. Time only takes differences of it, so commands sent
// while connecting or seeding do not count towards a read.
std::atomic<std::int64_t> commandsSent{0};

struct Measured
{
    // The middle of the sorted times; with an even number of runs the upper of the two middle
    // ones, so 4 runs give index 2, the third fastest.
    double medianMs;
    // A mean, unlike the time, so it can be fractional: 12 commands over 5 runs print as 2.4.
    double roundTrips;
};

// Needs at least one run, as both results are drawn from the runs made. The first run is timed
// like the others, and the median keeps one slow start from setting the figure.
Measured Time(int runs, const std::function<bool()>& read)
{
    std::vector<double> ms;
    std::int64_t commands = 0;
    for (int i = 0; i < runs; ++i) {
        const std::int64_t before = commandsSent.load();
        const auto start = std::chrono::steady_clock::now();
        // A failed read ends the program, so the time of a call that gave up early never enters
        // the median.
        if (!read()) {
            std::fprintf(stderr, "read failed\n");
            std::exit(1);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        commands += commandsSent.load() - before;
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], static_cast<double>(commands) / runs};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int members = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const char* env = std::getenv("KIVORA_BENCH_MONGODB_URI");
    SetDatabaseNameForTesting("kivora-bench-" + std::to_string(members));
    // Relaxed order is enough, since the counter guards no other data.
    SetCommandObserver([](const char*) { commandsSent.fetch_add(1, std::memory_order_relaxed); });
    // A variable that is set but empty counts as unset.
    ConnectDB(env && *env ? env : "mongodb://127.0.0.1:27017", nullptr);
    if (!Client())
        return 1;
    // A count that could not be read is taken as 0 and so leads to seeding, as does a database of
    // another size.
    if (store::TryCount<Member>().value_or(0) != members) {
        demo::Options options;
        options.members = members;
        options.perMember = 10;
        options.adminPassword = "bench-only-password";
        const auto start = std::chrono::steady_clock::now();
        if (!demo::Seed(options))
            return 1;
        std::printf("seeded %d members in %.0f s\n", members,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    // A borrower whose loan has guarantors: the fullest account the demo data has.
    BsonPtr filter(BCON_NEW("guarantors.1", "{", "$exists", BCON_BOOL(true), "}"));
    // Index 1 in the filter is the second array element, so the loan found has at least two
    // guarantors.
    BsonPtr one(BCON_NEW("limit", BCON_INT64(1)));
    auto loans = store::TryFind<LoanApplication>(filter.get(), one.get());
    if (!loans || loans->empty())
        return 1;
    const ObjectId member = loans->front().MemberId;
    std::vector<ObjectId> candidates;
    auto all = store::TryReadAll<Member>();
    if (!all)
        return 1;
    for (const Member& m : *all)
        candidates.push_back(m.ID);

    // Files written to relative paths land in this folder, which is removed when main returns.
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    const DateRange range = CurrentYear();

    const auto print = [&](const char* what, const Measured& m) {
        std::printf("%-52s %10.1f ms %6.1f round trips\n", what, m.medianMs, m.roundTrips);
    };
    std::printf("%d members, median of %d runs\n", members, runs);
    print("Account window (ReadMemberAccount)", Time(runs, [&] { return ReadMemberAccount(member).has_value(); }));
    print("Statement data (ReadAccountStatement)",
          Time(runs, [&] { return ReadAccountStatement(member, range).has_value(); }));
    print("Statement issued (read, PDF, file, log entry)",
          Time(runs, [&] { return IssueAccountStatement(member, range, "bench").has_value(); }));
    // All the IDs go in one call, so the round trips shown are for the whole list, not per member.
    print("Guarantor figures of every member (loan form)",
          Time(runs, [&] { return ReadGuarantorExposure(candidates).has_value(); }));
    return 0;
}
