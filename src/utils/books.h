#pragma once

// "Check the books": what the stored documents say against what they should say, where a write could
// be cut in half without transactions (a server that dies between a repayment and its balance change,
// two desks racing on one record) or where desks issued one account number twice.
//
//   Check           reads everything it needs in a handful of round trips, with projections, so it
//                   handles tens of thousands of members; reports progress and may be cancelled
//   CorrectBalance  sets one loan's balance to the computed value, only while it is still the one found

#include "models/objectid.h"
#include "utils/error.h"

#include <functional>
#include <string>
#include <vector>

namespace kivora::books {

// A loan whose balance differs from its amount less the sum of its repayments, compared to the cent.
struct LoanMismatch
{
    ObjectId loanId;
    std::string member;
    double amount = 0;
    double repaid = 0;
    double balance = 0;  // as stored
    double expected = 0; // amount - repaid
};

// A repayment whose loan application no longer exists.
struct OrphanRepayment
{
    ObjectId repaymentId;
    ObjectId loanId;
    std::string member;
    double amount = 0;
};

// A share, saving, salary or business record whose member no longer exists.
struct OrphanContribution
{
    std::string collection; // "shares", "savings", "salary", "business"
    ObjectId id;
    ObjectId memberId;
    std::string member;
    double amount = 0;
};

// A loan whose borrower's member record no longer exists, with what it still owes.
struct OrphanLoan
{
    ObjectId loanId;
    ObjectId memberId;
    std::string member;
    double amount = 0;
    double balance = 0;
};

// A repayment, of a loan that still exists, recorded for a member who no longer exists.
struct MemberGoneRepayment
{
    ObjectId repaymentId;
    ObjectId loanId;
    ObjectId memberId;
    std::string member;
    double amount = 0;
};

// A loan one of whose guarantors' member record no longer exists.
struct GoneGuarantor
{
    ObjectId loanId;
    std::string borrower;
    ObjectId guarantorId;
    std::string guarantor; // the name stored on the loan
    double balance = 0;
};

// An account number held by more than one member.
struct DuplicateAccount
{
    std::string accountNumber;
    std::vector<ObjectId> memberIds;
    std::vector<std::string> names;
};

// An imported payment's key that needs looking at: its record missing, an undo stopped half-way, or a
// repayment whose balance step is unconfirmed (see utils/importPosting.h).
struct ImportFinding
{
    std::string what;
    std::string key;
    std::string member;
    double amount = 0;
    ObjectId batchId;
    int line = 0;
};

struct Report
{
    std::vector<LoanMismatch> loans;
    std::vector<OrphanRepayment> orphanRepayments;
    std::vector<OrphanContribution> orphanContributions;
    std::vector<DuplicateAccount> duplicateAccounts;
    std::vector<OrphanLoan> orphanLoans;
    std::vector<MemberGoneRepayment> memberGoneRepayments;
    std::vector<GoneGuarantor> goneGuarantors;
    std::vector<ImportFinding> imports;
    std::size_t count() const;
    bool clean() const;
};

// The error of a check the progress callback cancelled.
inline constexpr const char* kCancelled = "the check was cancelled";

// Reads the books and lists every finding, in stored order. `progress` is called with 0 to 100 between
// the reads (on the calling thread); returning false cancels the check, which then fails with kCancelled.
// Safe to run off the event thread.
Result<Report> Check(const std::function<bool(int percent)>& progress);

// Sets the loan's balance to `found.expected`, but only while the stored balance is still
// `found.balance` (the update filters on it); otherwise fails, naming the change, and writes nothing.
// A correction is written to the activity log under the logged-in user.
Status CorrectBalance(const LoanMismatch& found);

} // namespace kivora::books
