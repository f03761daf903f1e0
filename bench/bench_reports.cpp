// The three reports on a seeded co-operative of a given size, against the goals: each computed in at most
// 2 s on the bundled server, with at most 100 MB added to the program's resident memory.
//
//   KIVORA_BENCH_MONGODB_URI=mongodb://127.0.0.1:47019/ ./build/bench/kivora_bench_reports 10000 3
//
// The database is kivora-bench-<members>, seeded once like kivora_bench's (ten shares, savings, salaries
// and business records per member). The demo seeder makes about one loan per five members; the loans and
// repayments are topped up here to ten per member each, so every kind of record the reports read has ten
// per member. Prints per report the median wall time of the runs, the largest resident size sampled while
// it ran over the size before it, and the round trips it sent; with KIVORA_BENCH_SERVER_PID set to the
// server's process id, also the median CPU time the server used per run.

#include "seed/demoData.h"
#include "utils/reports/collections.h"
#include "utils/reports/dividends.h"
#include "utils/reports/loansAtRisk.h"
#include "utils/store.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace kivora;

namespace {

std::atomic<std::int64_t> commandsSent{0};

// The CPU time (user and system) the server process has used, when KIVORA_BENCH_SERVER_PID names it; on a
// machine shared with other work this moves far less than the wall time.
double ServerCpuSeconds()
{
    static const char* pid = std::getenv("KIVORA_BENCH_SERVER_PID");
    if (!pid || !*pid)
        return 0;
    std::ifstream stat(std::string("/proc/") + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long user = 0, system = 0;
    for (int i = 0; i < 13 && fields >> field; ++i)
        if (i == 11)
            user = std::stoll(field);
        else if (i == 12)
            system = std::stoll(field);
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Loans and repayments up to ten per member each: Active mostly, recorded over the last two years.
bool TopUpLoans(int members)
{
    const std::int64_t want = 10LL * members;
    const std::int64_t loansHave = store::TryCount<LoanApplication>().value_or(0);
    const std::int64_t repaymentsHave = store::TryCount<LoanRepayment>().value_or(0);
    if (loansHave >= want && repaymentsHave >= want)
        return true;
    auto ids = store::TryReadPage<Member>(1, members);
    if (!ids || ids->empty())
        return false;
    std::mt19937_64 random(2026);
    const std::int64_t today = reports::DayOf(NowStamp());
    const char* statuses[] = {"Active", "Active", "Active", "Active", "Active", "Active", "Cleared", "Pending",
                              "Written-Off", "Active"};
    const char* forms[] = {"Cash", "Send Money", "Paybil", "Bank Transfer", ""};
    std::vector<LoanApplication> loans;
    std::vector<LoanRepayment> repayments;
    std::vector<LoanApplication> made;
    const auto flush = [&](bool all) {
        if (loans.size() >= 2000 || (all && !loans.empty())) {
            if (!store::InsertAll<LoanApplication>(loans))
                return false;
            loans.clear();
        }
        if (repayments.size() >= 2000 || (all && !repayments.empty())) {
            if (!store::InsertAll<LoanRepayment>(repayments))
                return false;
            repayments.clear();
        }
        return true;
    };
    for (std::int64_t k = loansHave; k < want; ++k) {
        const Member& m = (*ids)[static_cast<std::size_t>(k) % ids->size()];
        LoanApplication loan;
        loan.ID = ObjectId::New();
        loan.MemberId = m.ID;
        loan.Member = m.Personal.FullName;
        loan.AccountNumber = m.Account.AccountNumber;
        loan.Status = statuses[random() % 10];
        loan.Amount = static_cast<double>(1000 + random() % 200000);
        loan.Balance = loan.Amount - static_cast<double>(random() % 1000);
        loan.CreatedAt = reports::StartOfDay(today - static_cast<std::int64_t>(random() % 730));
        loan.Guarantors = {{(*ids)[random() % ids->size()].ID, "Guarantor"}};
        made.push_back(loan);
        loans.push_back(std::move(loan));
        if (!flush(false))
            return false;
    }
    for (std::int64_t k = repaymentsHave; k < want && !made.empty(); ++k) {
        const LoanApplication& loan = made[static_cast<std::size_t>(k) % made.size()];
        LoanRepayment r;
        r.ID = ObjectId::New();
        r.LoanId = loan.ID;
        r.MemberId = loan.MemberId;
        r.Member = loan.Member;
        r.AccountNumber = loan.AccountNumber;
        r.FormOfPayment = forms[random() % 5];
        r.Amount = static_cast<double>(100 + random() % 900);
        r.CreatedAt = DateTime{reports::StartOfDay(today - static_cast<std::int64_t>(random() % 400)).ms +
                               static_cast<std::int64_t>(random() % 86'400) * 1000};
        repayments.push_back(std::move(r));
        if (!flush(false))
            return false;
    }
    return flush(true);
}

void Measure(const char* what, int runs, const std::function<bool()>& work)
{
    std::vector<double> seconds, serverCpu;
    long worstAdded = 0;
    std::int64_t commands = 0;
    for (int i = 0; i < runs; ++i) {
        const long before = ResidentKiB();
        std::atomic<bool> done{false};
        std::atomic<long> peak{before};
        std::thread sampler([&] {
            while (!done) {
                if (const long now = ResidentKiB(); now > peak)
                    peak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const std::int64_t sent = commandsSent.load();
        const double cpuBefore = ServerCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = work();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        serverCpu.push_back(ServerCpuSeconds() - cpuBefore);
        done = true;
        sampler.join();
        commands += commandsSent.load() - sent;
        if (!ok) {
            std::fprintf(stderr, "%s failed\n", what);
            std::exit(1);
        }
        worstAdded = std::max(worstAdded, peak.load() - before);
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(serverCpu.begin(), serverCpu.end());
    std::printf("| %-32s | %6.2f s | %6.2f s | %6.2f s | %7.1f MB | %5.1f |\n", what, seconds[seconds.size() / 2],
                seconds.back(), serverCpu[serverCpu.size() / 2], worstAdded / 1024.0,
                static_cast<double>(commands) / runs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int members = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const char* env = std::getenv("KIVORA_BENCH_MONGODB_URI");
    SetDatabaseNameForTesting("kivora-bench-" + std::to_string(members));
    SetCommandObserver([](const char*) { commandsSent.fetch_add(1, std::memory_order_relaxed); });
    ConnectDB(env && *env ? env : "mongodb://127.0.0.1:27017", nullptr);
    if (!Client())
        return 1;
    if (store::TryCount<Member>().value_or(0) != members) {
        demo::Options options;
        options.members = members;
        options.perMember = 10;
        options.adminPassword = "bench-only-password";
        if (!demo::Seed(options))
            return 1;
    }
    if (!TopUpLoans(members))
        return 1;
    std::printf("%d members; loans %lld, repayments %lld, shares %lld, savings %lld\n", members,
                static_cast<long long>(store::TryCount<LoanApplication>().value_or(0)),
                static_cast<long long>(store::TryCount<LoanRepayment>().value_or(0)),
                static_cast<long long>(store::TryCount<Share>().value_or(0)),
                static_cast<long long>(store::TryCount<Saving>().value_or(0)));
    std::printf("| Report | Median | Slowest | Server CPU (median) | Added memory (largest) | Round trips |\n"
                "|---|---|---|---|---|---|\n");

    const auto now = NowStamp().ToCivil();
    const DateTime today = DateTime::FromCivil(now.year, now.month, now.day);
    Measure("collections, this month", runs, [&] {
        return reports::Collections(DateTime::FromCivil(now.year, now.month, 1), today).has_value();
    });
    Measure("collections, the last 12 months", runs, [&] {
        return reports::Collections(DateTime::FromCivil(now.year - 1, now.month, 1), today).has_value();
    });
    Measure("collections, everything", runs, [&] {
        return reports::Collections(DateTime::FromCivil(1900, 1, 1), DateTime::FromCivil(2100, 12, 31)).has_value();
    });
    Measure("loans at risk", runs, [&] { return reports::LoansAtRisk(NowStamp()).has_value(); });
    const reports::Rates rates{now.year, 1, 1200, 500, 500, 500};
    Measure("dividends and interest, weighted", runs,
            [&] { return reports::Dividends(rates, reports::Method::WeightedMonthly).has_value(); });
    Measure("dividends and interest, closing", runs,
            [&] { return reports::Dividends(rates, reports::Method::ClosingBalance).has_value(); });
    return 0;
}
