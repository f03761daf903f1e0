#pragma once

// Posting a previewed payment file once and only once, without transactions.
//
// Every payment is remembered by its source key (the M-Pesa receipt number) as the _id of a document in
// "import_keys", so the _id index is the unique index that lets one desk alone claim a payment. Per row:
//   1. the key is inserted "pending", holding the complete record with its pre-generated _id (and, for a
//      repayment, the loan and the amount), the batch and line, and an owner with a lease;
//   2. the record is inserted (a duplicate _id means it is stored already); a repayment goes in marked
//      "balance_pending", as the repayment form stores it;
//   3. for a repayment, the loan's balance through the guarded posting of utils/repaymentPosting (lowered
//      at most once per repayment, whoever finishes it);
//   4. the key is marked "posted".
// Steps 1-3 are written row by row; the end of step 3 (the repayment's mark cleared) and step 4 are written
// for a short chunk of rows at once, in that order, since a pending key with its record stored is exactly what
// recovery finishes.
// A desk that stops anywhere leaves a pending key whose lease runs out. Recovery, under a lock with a lease
// of its own, finishes such keys from what they hold: the record is inserted when missing and a repayment's
// balance step is finished; a repayment whose loan is gone, so that nobody can tell whether the balance
// carries it, is never guessed: its key becomes "balance unconfirmed" and is listed.
//
// Each import is a batch in "import_batches" (file name, SHA-256, who, when, counts and totals per product,
// its rows) and one activity-log entry.

#include "utils/importPreview.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivora::imports {

inline constexpr char kKeysCollection[] = "import_keys";
inline constexpr char kBatchesCollection[] = "import_batches";

inline constexpr char kPending[] = "pending";
inline constexpr char kPosted[] = "posted";
inline constexpr char kBalanceUnconfirmed[] = "balance unconfirmed";

// The log entries of an import ("Import Payments") and of recovery ("Import Recovery").
inline constexpr char kImportLogTitle[] = "Import Payments";

struct PostOptions
{
    std::string fileName;
    std::string sha256;
    std::string user; // empty from the command line, as the log has it elsewhere
    std::chrono::milliseconds lease{std::chrono::minutes(2)};
    // Called after each row with the rows done and the total; false cancels between rows.
    std::function<bool(std::size_t done, std::size_t total)> progress;
};

struct PostedRow
{
    int line = 0;
    std::string key;
    RowStatus status = RowStatus::Ready; // what became of it: ready/warning posted, already posted, exception
    std::string reason;
};

struct BatchResult
{
    ObjectId batchId;
    std::size_t posted = 0;
    double postedAmount = 0;
    std::map<Product, Total> byProduct; // what this batch posted
    std::size_t alreadyPosted = 0;      // claimed by an earlier or concurrent import
    std::size_t exceptions = 0;         // left out: exceptions of the preview, and rows that failed here
    bool cancelled = false;
    std::vector<PostedRow> rows; // every row that was meant to post, with its outcome
};

// Refused while a restore is in progress, and for a check-off schedule while its total differs from the
// remittance or when another file was already imported for its employer and period (unless a supplement).
// Finishes abandoned postings first (RecoverImports), then posts
// the rows of the preview that post, row by row, and records the batch and its log entry.
Result<BatchResult> PostPreview(const Preview& preview, const PostOptions& options);

// The keys already stored for the preview's payments (reads them in one query).
Result<KnownKeys> ReadKnownKeys(const std::vector<std::string>& keys);
// Every key stored whose text is `prefix` followed by a member's id (the keys of one check-off schedule).
Result<KnownKeys> ReadKnownKeysFrom(const std::string& prefix);
// Reads a whole file, previews it against the stored members, loans and keys.
struct FilePreview
{
    Preview preview;
    std::string fileName, sha256;
    // The members and Active loans the preview was matched against: what the clerk chooses from when putting
    // a row right (utils/importFix.h).
    std::shared_ptr<const Directory> directory;
};
// `stop`, when given and set, ends the reading between its steps (file, table, members, matching, keys) with
// the error kPreviewStopped.
inline constexpr int kPreviewStopped = -50;
Result<FilePreview> PreviewFile(const std::string& path, const Limits& limits = {},
                                const std::atomic<bool>* stop = nullptr);
// A check-off schedule read through its employer's mapping.
struct CheckoffMapping;
struct Remittance;
Result<FilePreview> PreviewCheckoffFile(const std::string& path, const CheckoffMapping& mapping,
                                        const Remittance& remittance, const Limits& limits = {},
                                        const std::atomic<bool>* stop = nullptr);

struct Recovered
{
    std::size_t finished = 0;             // pending keys finished (record stored, balance posted)
    std::vector<std::string> unconfirmed; // keys now "balance unconfirmed"
    bool lockBusy = false;                // another desk holds the recovery lock: nothing done here
};
// Finishes every pending key whose lease has run out. `now` for the tests' lease checks.
Result<Recovered> RecoverImports();

// The keys whose repayment's balance step could not be confirmed, for the history and "Check the books".
struct UnconfirmedKey
{
    std::string key;
    ObjectId recordId, loanId, batchId;
    double amount = 0;
    std::string member;
};
Result<std::vector<UnconfirmedKey>> ListUnconfirmed();

// The stages a posting passes, for the tests' kill points: "key", "record", "balance", "posted"; an error
// returned stops the posting right there, as a killed program would.
void SetImportFaultForTesting(std::function<Status(std::string_view stage, int line)> fault);

} // namespace kivora::imports
