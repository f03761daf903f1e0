#pragma once

// Undoing an imported batch as a whole (an administrator's decision, asked for on the screen): its records
// removed, its repayments' amounts given back to their loans, its keys released so the file can be imported
// again. Refused, naming the rows, when any record was edited or deleted since the import (each stored
// record is compared with the copy its key holds; shares have no update time), when a loan's status changed
// since, or when a repayment's balance step is unconfirmed. Each key is marked "undoing" before anything
// moves and every step is guarded, so an undo stopped half-way is finished by undoing the batch again.

#include "models/datetime.h"
#include "models/objectid.h"
#include "utils/error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kivora::imports {

inline constexpr char kUndoing[] = "undoing";

struct UndoResult
{
    std::size_t removed = 0;
    double amount = 0;
};

// One import as the history lists it, newest first.
struct BatchSummary
{
    ObjectId id;
    std::string fileName, kind, user,
        state; // state: "posting" (stopped or still running), "posted", "cancelled", "undone"
    std::string employer, period;
    DateTime createdAt;
    std::int64_t posted = 0, alreadyPosted = 0, exceptions = 0;
    double postedAmount = 0;
};
Result<std::vector<BatchSummary>> ListBatches();

// What "Check the books" reports about imports: keys whose record is missing (a posted payment without its
// record), keys of an undo stopped half-way (records of an undone batch may still be there), and repayments
// whose balance step is unconfirmed.
struct KeyFinding
{
    std::string key;
    std::string what; // "key without its record", "undo stopped half-way", "balance unconfirmed"
    ObjectId recordId, batchId;
    std::string member;
    double amount = 0;
    int line = 0;
};
Result<std::vector<KeyFinding>> CheckKeys();

// Money received but not posted: the exception rows of the batches not undone, newest batch first, one per
// payment (by its key, or its batch and line when it has none), until a later import posts it or an
// administrator dismisses it with a reason.
struct Unposted
{
    ObjectId batchId;
    std::size_t row = 0; // its index in the batch's rows
    int line = 0;
    std::string fileName, key, receipt, member, product, reason;
    double amount = 0;
};
Result<std::vector<Unposted>> ListReceivedNotPosted();
// Takes one off the list for good, naming who and why; refused without a reason, and unless `userId` is an
// administrator's.
Status DismissUnposted(const Unposted& item, const ObjectId& userId, const std::string& reason);

// Refused unless `userId` is an administrator's (read from the stored user), who is then named in the batch
// and the activity log ("Import Undo").
Result<UndoResult> UndoBatch(const ObjectId& batchId, const ObjectId& userId);

} // namespace kivora::imports
