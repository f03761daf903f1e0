// Side-by-side benchmarks of the data paths behind the screens against the raw C driver doing the
// same reads. Each size gets its own database, seeded once through the demo loader:
//
//   KIVORA_BENCH_MONGODB_URI=mongodb://127.0.0.1:27017 ./build/bench/kivora_bench
//
// Sizes are members with ten shares, savings, salaries and business records each (1,000 and 20,000).

#include "helpers/exports.h"
#include "helpers/statement.h"
#include "seed/demoData.h"
#include "statement_sample.h"
#include "utils/store.h"

#include <QBuffer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>

using namespace kivora;

namespace {

// Bumped by the command observer that UseSeeded installs. Readers use the difference between two
// loads rather than the value itself, so relaxed increments are enough and the counter is never
// reset.
std::atomic<std::int64_t> commandsSent{0};

std::string BenchUri()
{
    const char* env = std::getenv("KIVORA_BENCH_MONGODB_URI");
    // A variable that is set but empty counts as unset and gives the local default.
    return env && *env ? env : "mongodb://127.0.0.1:27017";
}

// Switches to the database of `members` members, seeding it the first time.
bool UseSeeded(int members)
{
    // Sizes already checked in this process. The library may call a benchmark function several
    // times while it settles the iteration count, and later calls then skip the member count and
    // the seeding.
    static std::map<int, bool> ready;
    // Runs on every call, even for a size that is ready, because benchmarks of different sizes
    // alternate within one process: 1000 selects "kivora-bench-1000", 20000 selects
    // "kivora-bench-20000".
    SetDatabaseNameForTesting("kivora-bench-" + std::to_string(members));
    if (!Client()) {
        // Installed in the branch that runs while there is no client, ahead of the connection, so
        // calls made once connected leave the observer alone.
        SetCommandObserver([](const char*) { commandsSent.fetch_add(1, std::memory_order_relaxed); });
        ConnectDB(BenchUri(), nullptr);
        if (!Client())
            return false;
    }
    if (!ready[members]) {
        // A database left by an earlier run is reused when it holds exactly the wanted number of
        // members.
        if (store::TryCount<Member>().value_or(0) != members) {
            demo::Options options;
            options.members = members;
            options.perMember = 10;
            options.adminPassword = "bench-only-password";
            if (!demo::Seed(options))
                return false;
        }
        // Reached after a matching count or a successful seeding, so a size that failed is tried
        // again on the next call.
        ready[members] = true;
    }
    return true;
}

// Holds a driver handle for one scope so the raw functions can call the C driver directly. The
// constructor dereferences GetCollection's result unchecked, so it needs the live connection that
// UseSeeded establishes.
struct RawCollection
{
    Collection handle;
    explicit RawCollection(std::string_view name) : handle(std::move(*GetCollection(name))) {}
};

// Takes ownership of the cursor: it walks to the end, destroys it and returns the number of
// documents. The documents are fetched but not decoded, which keeps this side down to the driver's
// own cost.
std::int64_t DrainRaw(mongoc_cursor_t* cursor)
{
    const bson_t* doc;
    std::int64_t n = 0;
    while (mongoc_cursor_next(cursor, &doc))
        ++n;
    mongoc_cursor_destroy(cursor);
    return n;
}

// Call it after the timing loop, when iterations() is final, with a `before` read after UseSeeded
// so that seeding commands stay out. 400 commands over 100 iterations give 4 round trips.
void ReportRoundTrips(benchmark::State& state, std::int64_t before)
{
    state.counters["round_trips"] =
        static_cast<double>(commandsSent.load() - before) / static_cast<double>(state.iterations());
}

// The members screen's page: one page, the count, and the share and savings totals of its members.
void MembersPageOurs()
{
    // The page comes first because its IDs select the members whose totals are read below.
    const auto page = *store::TryReadPage<Member>(1, 100);
    const auto count = *store::TryCount<Member>();
    std::vector<ObjectId> ids;
    for (const Member& m : page)
        ids.push_back(m.ID);
    // Each call takes the whole ID list, so the page needs one call per collection rather than one
    // per member.
    const auto shares = TotalsByMembers("shares", ids);
    const auto savings = TotalsByMembers("savings", ids);
    // Nothing else reads these results; DoNotOptimize makes the compiler treat them as used.
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(shares);
    benchmark::DoNotOptimize(savings);
}

void BM_MembersPage_Kivora(benchmark::State& state)
{
    if (!UseSeeded(static_cast<int>(state.range(0))))
        return state.SkipWithError("no database");
    // Read after UseSeeded, so connecting, counting and seeding are not charged to the page.
    const std::int64_t before = commandsSent.load();
    for (auto _ : state) {
        MembersPageOurs();
    }
    ReportRoundTrips(state, before);
}

// Does the reads of MembersPageOurs by hand: the page, the count, then one aggregation each for
// shares and savings. Only _id is taken from the member documents; no Member is built.
void MembersPageRaw()
{
    RawCollection members("members");
    const BsonPtr empty = NewBson();
    // The same page arguments as TryReadPage in MembersPageOurs; keep the two in step or the
    // comparison loses its meaning.
    const BsonPtr options = PageOptions(1, 100);
    mongoc_cursor_t* cursor =
        mongoc_collection_find_with_opts(members.handle.get(), empty.get(), options.get(), nullptr);
    std::vector<bson_oid_t> ids;
    const bson_t* doc;
    while (mongoc_cursor_next(cursor, &doc)) {
        bson_iter_t it;
        if (bson_iter_init_find(&it, doc, "_id"))
            ids.push_back(*bson_iter_oid(&it));
    }
    mongoc_cursor_destroy(cursor);
    bson_error_t error;
    benchmark::DoNotOptimize(
        mongoc_collection_count_documents(members.handle.get(), empty.get(), nullptr, nullptr, nullptr, &error));
    // The pipeline matches documents whose member_id is among the page's IDs, then groups them by
    // member_id and sums amount, giving one result document per member that has any records.
    for (const char* name : {"shares", "savings"}) {
        RawCollection coll(name);
        BsonPtr pipeline = NewBson();
        bson_t stage, match, field, in, stage2, group, total;
        // BSON arrays are documents keyed by decimal index, so the stages are appended under "0"
        // and "1", and the $in list below numbers its IDs the same way.
        bson_append_document_begin(pipeline.get(), "0", -1, &stage);
        bson_append_document_begin(&stage, "$match", -1, &match);
        bson_append_document_begin(&match, "member_id", -1, &field);
        bson_append_array_begin(&field, "$in", -1, &in);
        for (std::size_t i = 0; i < ids.size(); ++i)
            bson_append_oid(&in, std::to_string(i).c_str(), -1, &ids[i]);
        // Each nested document writes into its parent's buffer, so the children are closed
        // innermost first, before anything more is appended to the parent.
        bson_append_array_end(&field, &in);
        bson_append_document_end(&match, &field);
        bson_append_document_end(&stage, &match);
        bson_append_document_end(pipeline.get(), &stage);
        bson_append_document_begin(pipeline.get(), "1", -1, &stage2);
        bson_append_document_begin(&stage2, "$group", -1, &group);
        bson_append_utf8(&group, "_id", -1, "$member_id", -1);
        bson_append_document_begin(&group, "total", -1, &total);
        bson_append_utf8(&total, "$sum", -1, "$amount", -1);
        bson_append_document_end(&group, &total);
        bson_append_document_end(&stage2, &group);
        bson_append_document_end(pipeline.get(), &stage2);
        // DrainRaw destroys the cursor within this statement, before `coll` and the pipeline go
        // out of scope.
        benchmark::DoNotOptimize(DrainRaw(
            mongoc_collection_aggregate(coll.handle.get(), MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr)));
    }
}

void BM_MembersPage_RawDriver(benchmark::State& state)
{
    if (!UseSeeded(static_cast<int>(state.range(0))))
        return state.SkipWithError("no database");
    for (auto _ : state) {
        MembersPageRaw();
    }
}

// Any other register's page: one page and the count.
void SharesPageOurs()
{
    benchmark::DoNotOptimize(store::TryReadPage<Share>(1, 100));
    benchmark::DoNotOptimize(store::TryCount<Share>());
}

void BM_SharesPage_Kivora(benchmark::State& state)
{
    if (!UseSeeded(static_cast<int>(state.range(0))))
        return state.SkipWithError("no database");
    const std::int64_t before = commandsSent.load();
    for (auto _ : state) {
        SharesPageOurs();
    }
    ReportRoundTrips(state, before);
}

// The raw counterpart of SharesPageOurs, with the same page arguments. The documents are counted
// and dropped, so no Share is built.
void SharesPageRaw()
{
    RawCollection shares("shares");
    const BsonPtr empty = NewBson();
    const BsonPtr options = PageOptions(1, 100);
    benchmark::DoNotOptimize(
        DrainRaw(mongoc_collection_find_with_opts(shares.handle.get(), empty.get(), options.get(), nullptr)));
    bson_error_t error;
    benchmark::DoNotOptimize(
        mongoc_collection_count_documents(shares.handle.get(), empty.get(), nullptr, nullptr, nullptr, &error));
}

void BM_SharesPage_RawDriver(benchmark::State& state)
{
    if (!UseSeeded(static_cast<int>(state.range(0))))
        return state.SkipWithError("no database");
    for (auto _ : state) {
        SharesPageRaw();
    }
}

// A whole register to CSV: read every record and write the file (to memory).
void ExportOurs()
{
    // The whole register is held in memory as Member objects before the first CSV row is written,
    // so the time covers reading, decoding and formatting.
    const auto members = *store::TryReadAll<Member>();
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    benchmark::DoNotOptimize(WriteCsv(out, ExportOf<Member>(), members));
}

void BM_ExportMembersCsv_Kivora(benchmark::State& state)
{
    if (!UseSeeded(static_cast<int>(state.range(0))))
        return state.SkipWithError("no database");
    for (auto _ : state) {
        ExportOurs();
    }
}

// Only drains the cursor: no decoding and no CSV. It is a lower bound for ExportOurs, and the
// paired ratio therefore includes the cost of both those steps.
void ExportRaw()
{
    RawCollection members("members");
    const BsonPtr empty = NewBson();
    benchmark::DoNotOptimize(
        DrainRaw(mongoc_collection_find_with_opts(members.handle.get(), empty.get(), nullptr, nullptr)));
}

void BM_ExportMembersCsv_RawCursor(benchmark::State& state)
{
    if (!UseSeeded(static_cast<int>(state.range(0))))
        return state.SkipWithError("no database");
    for (auto _ : state) {
        ExportRaw();
    }
}

// The same two in turn in every iteration (which goes first alternates), so that both see the same
// machine and server: ours_ms and raw_ms are their mean times, ratio is ours over raw, round_trips
// counts our side's commands.
void Paired(benchmark::State& state, void (*ours)(), void (*raw)())
{
    if (!UseSeeded(static_cast<int>(state.range(0))))
        return state.SkipWithError("no database");
    double oursNs = 0, rawNs = 0;
    std::int64_t oursCommands = 0, n = 0;
    // Adds one call's wall time in nanoseconds to the given total. The clock is steady, so
    // adjustments of the system time cannot distort it.
    const auto timed = [](void (*f)(), double& total) {
        const auto start = std::chrono::steady_clock::now();
        f();
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        const std::int64_t before = commandsSent.load();
        // Even iterations run our side first, odd ones the raw side, so neither always profits
        // from what the other has just warmed up.
        if (n % 2 == 0) {
            timed(ours, oursNs);
            oursCommands += commandsSent.load() - before;
            timed(raw, rawNs);
        } else {
            timed(raw, rawNs);
            // The raw side has already run here, so a fresh reading is needed; counting from
            // `before` would include any commands observed during it.
            const std::int64_t between = commandsSent.load();
            timed(ours, oursNs);
            oursCommands += commandsSent.load() - between;
        }
        ++n;
    }
    // Without a completed iteration the means below would divide by zero.
    if (n == 0)
        return;
    // Nanoseconds to a mean in milliseconds: 50,000,000 ns over 10 iterations is 5 ms.
    state.counters["ours_ms"] = oursNs / static_cast<double>(n) / 1e6;
    state.counters["raw_ms"] = rawNs / static_cast<double>(n) / 1e6;
    // Both totals cover the same n iterations, so their quotient is also the ratio of the means: 5
    // ms against 4 ms gives 1.25, and above 1 means our side is slower.
    state.counters["ratio"] = oursNs / rawNs;
    state.counters["round_trips"] = static_cast<double>(oursCommands) / static_cast<double>(n);
}

void BM_MembersPage_Paired(benchmark::State& state)
{
    Paired(state, MembersPageOurs, MembersPageRaw);
}

void BM_SharesPage_Paired(benchmark::State& state)
{
    Paired(state, SharesPageOurs, SharesPageRaw);
}

void BM_ExportMembersCsv_Paired(benchmark::State& state)
{
    Paired(state, ExportOurs, ExportRaw);
}

// A statement of `rows` share rows, composed and rendered to PDF bytes (no database).
void BM_Statement(benchmark::State& state)
{
    // The member and the rows are built outside the loop, so their construction is not timed.
    const Member member = bench::SampleMember();
    const std::vector<Share> records = bench::SampleShares(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto body = statement::ContributionBody(member, records);
        const auto content =
            statement::Compose(statement::kShares, bench::SampleLetterhead(), body, bench::kSampleGeneratedOn);
        benchmark::DoNotOptimize(statement::Render(content));
    }
}

} // namespace

// Each Arg reaches the function as state.range(0), where UseSeeded turns it into the member count
// and the database name.
BENCHMARK(BM_MembersPage_Kivora)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MembersPage_RawDriver)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharesPage_Kivora)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharesPage_RawDriver)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportMembersCsv_Kivora)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportMembersCsv_RawCursor)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
// Real time makes the library size its runs by wall clock, which includes waiting for the server.
// The reported time spans both sides of a pair; the separate figures are in the counters.
BENCHMARK(BM_MembersPage_Paired)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SharesPage_Paired)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportMembersCsv_Paired)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Here the argument is the number of share rows in the statement, not a database size.
BENCHMARK(BM_Statement)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
