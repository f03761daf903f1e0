#pragma once

// A member's whole account: what they hold of each kind, their loans with the repayments and the
// guarantors, and the loans they stand behind themselves; the same for a date range, as the
// consolidated statement prints it; and what a list of members already stand behind as guarantors.
// Every read takes a fixed number of round trips, whatever the size of the database.

#include "models/records.h"
#include "utils/error.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace kivora {

struct KindTotal
{
    std::int64_t count = 0;
    double total = 0;
    bool operator==(const KindTotal&) const = default;
};

// One guarantor of one of the member's own loans, as the register knows them now.
struct GuarantorOfLoan
{
    ObjectId memberId;
    std::string name;          // the member's current name; the name stored on the loan when they are gone
    std::string accountNumber; // empty when they are gone
    bool onRecord = false;     // false: the guarantor's member record was deleted
};

struct LoanLine
{
    LoanApplication loan;
    std::vector<LoanRepayment> repayments; // oldest first
    double repaid = 0;
    std::vector<GuarantorOfLoan> guarantors; // in stored order
};

// A loan of another member that this member guarantees.
struct GuaranteeGiven
{
    ObjectId loanId, borrowerId;
    std::string borrower, accountNumber, status;
    double amount = 0, balance = 0;
    DateTime createdAt;
};

struct MemberAccount
{
    Member member;
    KindTotal shares, savings, salary, business;
    std::vector<LoanLine> loans;                // oldest first
    std::vector<LoanRepayment> otherRepayments; // the member's repayments of loans no longer on record
    std::vector<GuaranteeGiven> guarantees;     // oldest first
};

// Not found when the member is gone.
Result<MemberAccount> ReadMemberAccount(const ObjectId& memberId);

// ---- the account over a date range ----------------------------------------------------------------

// Whole days, both ends included.
struct DateRange
{
    DateTime from, to; // 00:00 of the first and of the last day
};
// 1 January to 31 December of the year on the local clock.
DateRange CurrentYear();
// The first instant after the range.
DateTime EndOf(const DateRange& range);

struct StatementLine
{
    DateTime date;
    std::string detail;
    double amount = 0;
};

struct KindStatement
{
    std::string title; // "SHARES"
    double opening = 0; // everything dated before the range
    std::vector<StatementLine> lines; // inside the range, in date order
    double closing = 0; // opening plus the lines
};

struct AccountStatement
{
    Member member;
    DateRange range;
    // Shares, savings, salary and business by date of payment; loans and repayments by when they were recorded.
    std::vector<KindStatement> kinds;
    std::vector<LoanLine> loans;
    std::vector<GuaranteeGiven> guarantees;
};

// Places dated lines (in any order) around the range: the opening total, the lines inside, the closing total.
KindStatement PlaceInRange(std::string title, std::vector<StatementLine> lines, const DateRange& range);

Result<AccountStatement> ReadAccountStatement(const ObjectId& memberId, const DateRange& range);

// ---- guarantors ------------------------------------------------------------------------------------

// What one member already stands behind: the active or pending loans they guarantee and the whole
// outstanding balance of those loans (a balance is not divided among the loan's guarantors).
struct Exposure
{
    double shares = 0;
    std::int64_t loans = 0;
    double outstanding = 0;
    bool Exceeds() const { return outstanding > shares; }
    bool operator==(const Exposure&) const = default;
};

// Every id given gets an entry. Two round trips.
Result<std::map<ObjectId, Exposure>> ReadGuarantorExposure(std::span<const ObjectId> memberIds);

// What a member still has on the books, as a delete confirmation tells it: their own loans with a balance
// left, and the active and pending loans they stand guarantor for.
struct MemberStanding
{
    std::int64_t loans = 0; // own loans whose balance is not yet paid off
    double owed = 0;
    std::int64_t guaranteed = 0;
    double guaranteedOutstanding = 0;
};
Result<MemberStanding> ReadMemberStanding(const ObjectId& memberId);
// "Njeri still owes 11000 on 2 loans and is guarantor of 3 loans with 25000 outstanding." Empty when the
// member has neither.
std::string DescribeStanding(const std::string& name, const MemberStanding& standing);

} // namespace kivora
