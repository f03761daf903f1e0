#pragma once

// While a restore replaces the books, one document in a collection of its own says so: which desk
// restores (host, process, user), an epoch that names this holding of the books, and a heartbeat
// count the restorer raises every few seconds. Every desk checks it before each write (the write
// primitives in utils/db.cpp refuse while it is there) and on a timer, and locks its screens while
// it is there. A marker whose heartbeat has not moved for a while, as timed on the observer's own
// clock, belongs to a restore that was cut off: an administrator takes it over (a findAndModify on
// its epoch) and finishes that restore. A restorer that can no longer renew its heartbeat, or finds
// its epoch replaced, stops at once.
//
// No transactions are needed: the marker is one document, taken by an insert (its _id is fixed, so
// only one desk can hold it) or by a findAndModify on the epoch, and every other write is checked
// against it.

#include "utils/error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kivora::restore {

inline constexpr char kMarkerCollection[] = "restore_marker";
// The error code of a write refused while a restore holds the books.
inline constexpr int kInProgress = -40;
// The error code of a restorer that lost its hold on the books.
inline constexpr int kLostHold = -41;

struct Marker
{
    std::string host, user;
    std::int64_t pid = 0;
    std::string epoch;
    std::int64_t beat = 0;
    std::int64_t started = 0;  // milliseconds since 1970, UTC
    std::string Desk() const;  // "host (user)"
    std::string Since() const; // the local clock reading of `started`, 2026-12-16 14:30
};

// "A restore is in progress on <desk> since <time>"
std::string InProgressText(const Marker& marker);
Error InProgress(const Marker& marker);

struct Timing
{
    std::chrono::milliseconds beat{5'000};    // how often the restorer renews, and desks look
    std::chrono::milliseconds stale{30'000};  // a heartbeat standing still this long is a cut-off restore
    std::chrono::milliseconds settle{15'000}; // after marking: one look of the desks plus the longest write
};
Timing Timings();
void SetTimingForTesting(const Timing& timing);

// The marker, when there is one.
Result<std::optional<Marker>> Read();

// Ok when no restore holds the books, or when this process holds them; otherwise the
// in-progress error. Every write of the program passes here first.
Status CheckWritable();
// Tests hold a write between its check and the write itself.
void SetAfterWriteCheckForTesting(std::function<void()> hook);

// While one lives, the writes of this thread share a reading of the marker that found none for a short
// window (the one asked for, at most a tenth of Timings().settle), so a long run of small writes (an import's
// rows) does not read the marker before each one. This is as safe as a check per write: a restorer marks the
// books and then waits Timings().settle ("one look of the desks plus the longest write") before it touches
// anything, and a write sent within the window after a reading is, to the restorer, one write that took the
// window longer, still well inside that wait. A reading that finds a marker is never shared: every write
// after it reads again, and is refused while the marker stands.
class SharedWriteCheck
{
public:
    explicit SharedWriteCheck(std::chrono::milliseconds window);
    ~SharedWriteCheck();
    SharedWriteCheck(const SharedWriteCheck&) = delete;
    SharedWriteCheck& operator=(const SharedWriteCheck&) = delete;

private:
    std::chrono::milliseconds previous_;
};

// What an observer has seen of one marker's heartbeat: Stale once the same epoch and count have
// been seen for Timings().stale on this desk's clock.
struct Watch
{
    std::string epoch;
    std::int64_t beat = -1;
    std::chrono::steady_clock::time_point since;
    bool Stale(const Marker& marker);
};

// The books held by this process for a restore: the marker taken and its heartbeat renewed on a
// thread of its own until Release, or until the hold is lost. Ending it without Release leaves the
// marker (a restore cut off half-way keeps every desk locked until it is finished).
class Hold
{
public:
    // Takes the free marker; the in-progress error when another desk holds it.
    static Result<std::unique_ptr<Hold>> Take(const std::string& user);
    // Takes over a marker observed stale; fails when its epoch or heartbeat moved meanwhile.
    static Result<std::unique_ptr<Hold>> TakeOver(const Marker& stale, const std::string& user);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Ok while the heartbeat is ours and was renewed lately; the lost-hold error once not.
    Status Check() const;
    // Removes the marker (only if still ours) and stops the heartbeat.
    Status Release();
    const Marker& marker() const { return marker_; }

private:
    explicit Hold(Marker marker);
    void Start();
    void Stop();

    Marker marker_;
    std::atomic<bool> lost_{false};
    std::atomic<std::int64_t> renewedMs_{0}; // steady clock
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread beat_;
};

} // namespace kivora::restore
