/*
 * Keeps the one document that says a restore holds the books, and checks writes against it. Take
 * or TakeOver writes it with a fresh epoch; Start then records that epoch for this process and
 * runs a thread that raises the beat. CheckWritable reads the document and lets a write through
 * when there is none, or when its epoch is the one recorded here. Check tells the restoring code
 * whether its hold still stands, and Release stops the thread before deleting the document. The
 * recorded epoch, the timings and the test hook are shared between threads, each behind its own
 * mutex.
 */
#include "utils/restoreMarker.h"

#include "utils/db.h"

#include <QDateTime>
#include <QSysInfo>

#include <algorithm>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace kivora::restore {
namespace {

// The fixed _id makes a second insert fail with a duplicate key, which is how Take learns that the
// books are already held.
constexpr char kMarkerId[] = "restore";

std::mutex timingMutex;
Timing timing;

// The epoch of the marker this process holds, empty when none.
std::mutex ownMutex;
std::string ownEpoch;

std::mutex hookMutex;
std::function<void()> afterWriteCheck;

// Wall clock, used for the start time shown to people. Intervals are measured with SteadyMs, which
// does not jump when the computer's clock is set.
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t ProcessId()
{
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
}

std::string Text(const bson_t* doc, const char* key)
{
    bson_iter_t it;
    return bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_UTF8(&it) ? bson_iter_utf8(&it, nullptr) : "";
}

// Reads both forms the marker uses: "started" is stored as a date and comes back in milliseconds,
// "pid" and "beat" are plain integers. A missing field or one of another type gives 0.
std::int64_t Number(const bson_t* doc, const char* key)
{
    bson_iter_t it;
    if (!bson_iter_init_find(&it, doc, key))
        return 0;
    if (BSON_ITER_HOLDS_DATE_TIME(&it))
        return bson_iter_date_time(&it);
    return BSON_ITER_HOLDS_NUMBER(&it) ? bson_iter_as_int64(&it) : 0;
}

Marker FromDocument(const bson_t* doc)
{
    Marker m;
    m.host = Text(doc, "host");
    m.user = Text(doc, "user");
    m.pid = Number(doc, "pid");
    m.epoch = Text(doc, "epoch");
    m.beat = Number(doc, "beat");
    m.started = Number(doc, "started");
    return m;
}

// Leaves "started" out: Take appends it itself as a date, and TakeOver must not overwrite the
// stored one.
void AppendHolder(bson_t* doc, const Marker& m)
{
    bson_append_utf8(doc, "host", -1, m.host.c_str(), -1);
    bson_append_int64(doc, "pid", -1, m.pid);
    bson_append_utf8(doc, "user", -1, m.user.c_str(), -1);
    bson_append_utf8(doc, "epoch", -1, m.epoch.c_str(), -1);
    bson_append_int64(doc, "beat", -1, m.beat);
}

Marker NewHolder(const std::string& user)
{
    Marker m;
    m.host = QSysInfo::machineHostName().toStdString();
    if (m.host.empty())
        m.host = "this computer";
    m.user = user;
    m.pid = ProcessId();
    // A new id for each holding, so two holds by the same process, user and computer can still be
    // told apart.
    m.epoch = ObjectId::New().Hex();
    m.started = NowMs();
    return m;
}

void SetOwnEpoch(const std::string& epoch)
{
    std::lock_guard lock(ownMutex);
    ownEpoch = epoch;
}

bool HeldHere(const std::string& epoch)
{
    std::lock_guard lock(ownMutex);
    // The empty test matters: a marker read without an epoch would otherwise equal the "none held"
    // value and count as ours.
    return !ownEpoch.empty() && ownEpoch == epoch;
}

BsonPtr MarkerFilter(const std::string& epoch)
{
    return BsonPtr(BCON_NEW("_id", BCON_UTF8(kMarkerId), "epoch", BCON_UTF8(epoch.c_str())));
}

// The marker's own writes go straight to the collection: they are what the write check looks at.
Result<std::int64_t> UpdateMarker(const bson_t* filter, const bson_t* update)
{
    ShortCalls bounded;
    auto coll = GetCollection(kMarkerCollection);
    if (!coll)
        return std::unexpected(coll.error());
    bson_t reply;
    bson_error_t error;
    const bool ok = mongoc_collection_update_one(coll->get(), filter, update, nullptr, &reply, &error);
    bson_iter_t it;
    // A count of 0 is returned as a value, not an error: it means the epoch in the filter is no
    // longer there, which the heartbeat treats as a lost hold. It must be read before the reply is
    // destroyed, as the iterator points into it.
    const std::int64_t matched =
        bson_iter_init_find(&it, &reply, "matchedCount") && BSON_ITER_HOLDS_NUMBER(&it) ? bson_iter_as_int64(&it) : 0;
    bson_destroy(&reply);
    if (!ok)
        return std::unexpected(ToError(error));
    return matched;
}

} // namespace

std::string Marker::Desk() const
{
    return user.empty() ? host : host + " (" + user + ")";
}

std::string Marker::Since() const
{
    return QDateTime::fromMSecsSinceEpoch(started)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
        .toStdString();
}

std::string InProgressText(const Marker& marker)
{
    return "A restore is in progress on " + marker.Desk() + " since " + marker.Since();
}

Error InProgress(const Marker& marker)
{
    return {kInProgress, InProgressText(marker)};
}

Timing Timings()
{
    std::lock_guard lock(timingMutex);
    return timing;
}

void SetTimingForTesting(const Timing& t)
{
    std::lock_guard lock(timingMutex);
    timing = t;
}

Result<std::optional<Marker>> Read()
{
    std::optional<Marker> found;
    BsonPtr filter(BCON_NEW("_id", BCON_UTF8(kMarkerId)));
    auto status = FindEach(kMarkerCollection, filter.get(), nullptr, [&](const bson_t* doc) -> Status {
        found = FromDocument(doc);
        return Ok();
    });
    if (!status)
        return std::unexpected(status.error());
    return found;
}

namespace {

// SharedWriteCheck's state, per thread: how long a reading that found no marker serves, and until when the
// last one does (timed from before it was sent).
thread_local std::chrono::milliseconds shareWindow{0};
thread_local std::chrono::steady_clock::time_point freeUntil{};

void AfterWriteCheck()
{
    std::function<void()> hook;
    {
        std::lock_guard lock(hookMutex);
        // Copied under the lock and called outside it, so a hook that blocks does not hold up
        // other threads, and one that replaces itself does not deadlock.
        hook = afterWriteCheck;
    }
    if (hook)
        hook();
}

} // namespace

SharedWriteCheck::SharedWriteCheck(std::chrono::milliseconds window) : previous_(shareWindow)
{
    // With the default settle of 15000 ms the cap is 1500 ms, so a request for 5000 ms gets 1500.
    // A window of 0 turns sharing off.
    shareWindow = std::min(window, std::chrono::duration_cast<std::chrono::milliseconds>(Timings().settle / 10));
    freeUntil = {};
}

SharedWriteCheck::~SharedWriteCheck()
{
    // Objects of this class may nest: the outer window comes back, but its last reading does not,
    // so the next write reads the marker again.
    shareWindow = previous_;
    freeUntil = {};
}

Status CheckWritable()
{
    // Taken before the reading is sent, because a marker may be inserted just after the server
    // answers. With a window of 1500 ms and an answer after 200 ms, the reading serves for 1300 ms
    // more.
    const auto asked = std::chrono::steady_clock::now();
    if (shareWindow.count() > 0 && asked < freeUntil) {
        AfterWriteCheck();
        return Ok();
    }
    auto marker = Read();
    if (!marker) {
        // The write itself was never sent: unlike a write whose answer never came, its outcome is known.
        if (OutcomeUnknown(marker.error()))
            return std::unexpected(Error{Error::kNotConnected, "the database server did not answer in time, so "
                                                               "nothing was saved (" +
                                                                   marker.error().message + "); try again"});
        return std::unexpected(marker.error());
    }
    // The restore's own writes pass here, since Start recorded its epoch in this process.
    if (*marker && !HeldHere((*marker)->epoch))
        return std::unexpected(InProgress(**marker));
    if (!*marker && shareWindow.count() > 0)
        freeUntil = asked + shareWindow;
    AfterWriteCheck();
    return Ok();
}

void SetAfterWriteCheckForTesting(std::function<void()> hook)
{
    std::lock_guard lock(hookMutex);
    afterWriteCheck = std::move(hook);
}

// The first sight of a marker, and any change of epoch or beat, starts the time again. With the
// default 30 s, a beat of 7 first seen at 0 s and still 7 at 30 s is stale; an 8 seen at 25 s
// moves that to 55 s. It needs the same Watch to be asked repeatedly.
bool Watch::Stale(const Marker& marker)
{
    const auto now = std::chrono::steady_clock::now();
    if (marker.epoch != epoch || marker.beat != beat) {
        epoch = marker.epoch;
        beat = marker.beat;
        since = now;
        return false;
    }
    return now - since >= Timings().stale;
}

// ---- the hold ----

Hold::Hold(Marker marker) : marker_(std::move(marker)) {}

Hold::~Hold()
{
    Stop();
}

Result<std::unique_ptr<Hold>> Hold::Take(const std::string& user)
{
    Marker m = NewHolder(user);
    BsonPtr doc(BCON_NEW("_id", BCON_UTF8(kMarkerId)));
    AppendHolder(doc.get(), m);
    bson_append_date_time(doc.get(), "started", -1, m.started);
    auto coll = GetCollection(kMarkerCollection);
    if (!coll)
        return std::unexpected(coll.error());
    bson_error_t error;
    // The insert itself is the claim. Reading first and inserting afterwards would leave a gap for
    // another desk.
    if (!mongoc_collection_insert_one(coll->get(), doc.get(), nullptr, nullptr, &error)) {
        Error e = ToError(error);
        if (!e.IsDuplicateKey())
            return std::unexpected(e);
        auto held = Read();
        if (held && *held)
            return std::unexpected(InProgress(**held));
        // The insert met a marker, but the reading after it failed or found none, so there is no
        // holder to name.
        return std::unexpected(Error{kInProgress, "Another restore has just started."});
    }
    std::unique_ptr<Hold> hold(new Hold(std::move(m)));
    hold->Start();
    return hold;
}

Result<std::unique_ptr<Hold>> Hold::TakeOver(const Marker& stale, const std::string& user)
{
    Marker m = NewHolder(user);
    m.started = stale.started; // still the same restore
    auto coll = GetCollection(kMarkerCollection);
    if (!coll)
        return std::unexpected(coll.error());
    // Matching the beat as well as the epoch makes this fail if the old holder renewed after it
    // was observed. On success the new epoch replaces the old one in the same step, so the old
    // holder's next renewal matches nothing and it gives up.
    BsonPtr query(
        BCON_NEW("_id", BCON_UTF8(kMarkerId), "epoch", BCON_UTF8(stale.epoch.c_str()), "beat", BCON_INT64(stale.beat)));
    BsonPtr set = NewBson();
    AppendHolder(set.get(), m);
    BsonPtr update = NewBson();
    bson_append_document(update.get(), "$set", -1, set.get());
    mongoc_find_and_modify_opts_t* opts = mongoc_find_and_modify_opts_new();
    mongoc_find_and_modify_opts_set_update(opts, update.get());
    mongoc_find_and_modify_opts_set_flags(opts, MONGOC_FIND_AND_MODIFY_RETURN_NEW);
    bson_t reply;
    bson_error_t error;
    const bool ok = mongoc_collection_find_and_modify_with_opts(coll->get(), query.get(), opts, &reply, &error);
    mongoc_find_and_modify_opts_destroy(opts);
    bson_iter_t it;
    // The reply's "value" is a document only when the query matched one; otherwise the call still
    // succeeds, and that is reported as kLostHold.
    const bool matched = ok && bson_iter_init_find(&it, &reply, "value") && BSON_ITER_HOLDS_DOCUMENT(&it);
    bson_destroy(&reply);
    if (!ok)
        return std::unexpected(ToError(error));
    if (!matched)
        return std::unexpected(Error{kLostHold, "The interrupted restore was taken over meanwhile, or it went on."});
    std::unique_ptr<Hold> hold(new Hold(std::move(m)));
    hold->Start();
    return hold;
}

void Hold::Start()
{
    // The epoch and the first renewal time are set before the thread starts: until the epoch is
    // recorded this process's own writes are refused, and a renewal time of 0 could make Check
    // fail at once.
    SetOwnEpoch(marker_.epoch);
    renewedMs_ = SteadyMs();
    beat_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Returns true once Stop has set stopping_, and false when the beat has passed, which
            // is the moment to renew. The timing is read again on each round.
            if (wake_.wait_for(lock, Timings().beat, [this] { return stopping_; }))
                return;
            // Not held during the database call, so Stop can set its flag meanwhile; its join
            // still waits for the call to end.
            lock.unlock();
            BsonPtr filter = MarkerFilter(marker_.epoch);
            BsonPtr update(BCON_NEW("$inc", "{", "beat", BCON_INT64(1), "}"));
            auto matched = UpdateMarker(filter.get(), update.get());
            lock.lock();
            if (matched && *matched == 1) {
                renewedMs_ = SteadyMs();
            } else if (matched) {
                lost_ = true; // taken over, or removed: the books are no longer ours
                return;
            }
            // A renewal that failed is tried again; Check counts the time since the last good one.
        }
    });
}

// May run twice, from Release and then from the destructor: the second time there is no thread
// left to join. The join must come before the object goes, as the thread uses its members and
// destroying a joinable std::thread ends the program.
void Hold::Stop()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the thread cannot miss it between testing the flag and going to
        // sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    if (beat_.joinable())
        beat_.join();
    // Cleared only if it is still this hold's epoch; a later hold in the same process may have
    // recorded its own.
    if (HeldHere(marker_.epoch))
        SetOwnEpoch({});
}

Status Hold::Check() const
{
    // Half the stale time without a renewal: another desk may soon call this restore cut off.
    const auto limit = Timings().stale.count() / 2;
    // With the defaults the limit is 15 s, three beats of 5 s, which leaves another 15 s before an
    // observer may call the marker stale. Both members are atomic, so no lock is needed here.
    if (lost_ || SteadyMs() - renewedMs_.load() > limit)
        return std::unexpected(Error{kLostHold, "The restore stopped: it lost its hold on the books (another desk "
                                                "took the restore over, or the database could not be reached)."});
    return Ok();
}

Status Hold::Release()
{
    // Comes first so that no heartbeat runs against a deleted marker. It also forgets the epoch,
    // so from here until the delete this process's own writes are refused as well.
    Stop();
    ShortCalls bounded;
    auto coll = GetCollection(kMarkerCollection);
    if (!coll)
        return std::unexpected(coll.error());
    // Filtered by epoch, so a marker taken over by another desk stays. Deleting nothing is not an
    // error here.
    BsonPtr filter = MarkerFilter(marker_.epoch);
    bson_error_t error;
    if (!mongoc_collection_delete_one(coll->get(), filter.get(), nullptr, nullptr, &error))
        return std::unexpected(ToError(error));
    // The books are left as a backup would find them: without the marker's collection. A restore taking
    // the marker in between loses it with the drop, sees that at its next heartbeat and stops before it
    // has staged anything (it waits longer than a heartbeat first).
    BsonPtr all = NewBson();
    // A count that fails gives -1, so the collection is dropped only when it is known to be empty.
    const std::int64_t left =
        mongoc_collection_count_documents(coll->get(), all.get(), nullptr, nullptr, nullptr, &error);
    // The result is ignored: the marker is already gone, and a drop that fails merely leaves an
    // empty collection.
    if (left == 0)
        (void)mongoc_collection_drop_with_opts(coll->get(), nullptr, &error);
    return Ok();
}

} // namespace kivora::restore
