#pragma once

// What a payment file would post, row by row, before anything is stored: the M-Pesa paybill statement read
// by its column names, each payment matched to exactly one member (by the account number typed on the
// phone, else by the paying phone) and to a product, every doubt an exception with its reason.

#include "models/records.h"
#include "utils/importTable.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::imports {

enum class Product {
    None,
    Shares,
    Savings,
    Repayment,
};
// "Shares", "Savings", "Loan Repayment"; empty for None.
std::string_view ProductName(Product product);
std::optional<Product> ProductFromName(std::string_view name);

enum class RowStatus {
    Ready,
    Warning, // posted like a ready row; the reason says what to look at
    Exception,
    AlreadyPosted,
    Skipped,
};
// "ready", "warning", "exception", "already posted", "skipped".
std::string_view StatusName(RowStatus status);

struct PreviewRow
{
    int line = 0; // in the file
    RowStatus status = RowStatus::Ready;
    std::string key;     // the source key a posting is remembered by ("mpesa:" and the receipt number)
    std::string receipt; // as in the file
    std::string paidAt;  // the completion time as printed
    DateTime paidOn;     // its calendar day at 00:00 UTC
    std::string payer;   // "Other Party Info"
    std::string account; // "A/C No." as typed
    ObjectId memberId;
    std::string member;   // "Name · A/c · ID"
    bool byPhone = false; // matched by the paying phone, not the account number
    Product product = Product::None;
    double amount = 0;
    ObjectId loanId;
    std::string reason;
    // A check-off row: the schedule's amount column it was read from (its product before any choice).
    Product column = Product::None;
    // The payment was read in full and only its member, product or loan is in doubt: the clerk may choose
    // them in the preview (utils/importFix.h).
    bool fixable = false;
    bool chosen = false; // the member, product and loan were chosen by the clerk in the preview
    bool operator==(const PreviewRow&) const = default;
};

// Whether a row's payment is posted: ready and warning rows.
bool Posts(const PreviewRow& row);

struct Preview
{
    std::string kind;          // "M-Pesa paybill statement"
    std::string formOfPayment; // what a repayment records: "Paybil"
    std::vector<PreviewRow> rows;
    // The matched members and loans, whose details the posted records copy.
    std::map<ObjectId, Member> members;
    std::map<ObjectId, LoanApplication> loans;
    // A check-off schedule: whose, for which month, and the remittance it must add up to.
    std::string employer, period;
    int supplement = 0; // 0: the period's schedule; 1, 2, ...: a supplement to it
    bool remittanceChecked = false;
    double remitted = 0, scheduleTotal = 0;
};

struct Total
{
    std::size_t count = 0;
    double amount = 0;
};
struct Totals
{
    std::map<RowStatus, Total> byStatus;
    std::map<Product, Total> byProduct; // of the rows that post
    Total posting;                      // all the rows that post
    Total file;                         // every payment in the file, whatever its status
};
Totals Summarise(const Preview& preview);

// What matching reads: the members and the Active loans.
struct Directory
{
    std::vector<Member> members;
    std::vector<LoanApplication> activeLoans;
};
Result<Directory> ReadDirectory();

// The members by normalised account number, phone and ID number (lower case), and their Active loans.
struct MemberIndex
{
    std::map<std::string, std::vector<std::size_t>> byAccount, byPhone, byIdNumber;
    std::map<ObjectId, std::vector<const LoanApplication*>> loans;
    explicit MemberIndex(const Directory& directory);
};

// Gives a row matched to `member` its product (None: the one of the member's account type) and, for a
// repayment, its one Active loan, or `loan` when the clerk chose one of several; false after making the row
// an exception with its reason. A repayment above the loan's balance becomes a warning. The member and loan
// are kept in the preview for posting.
bool AssignProduct(PreviewRow& row, const Member& member, Product product, const MemberIndex& index, Preview& preview,
                   const ObjectId& loan = {});

// Keys stored by earlier imports: the key, its state ("pending", "posted", "balance unconfirmed") and where
// it was posted.
struct KnownKey
{
    std::string state;
    std::string fileName;
    ObjectId batchId;
    int line = 0;
    Product column = Product::None; // a check-off key: the schedule's amount column of its row
};
using KnownKeys = std::map<std::string, KnownKey>;

// ---- the building blocks, each tested by a table of cases ----

// Digits without leading zeros ("000123" and "123" are both "123"); empty when the text is not all digits.
std::string NormaliseAccount(std::string_view text);
// The account and product typed in "A/C No.": "000123", "000123#LN", "000123 ln", "000123-LN", "#SH", "#SV".
struct AccountRef
{
    std::string account; // normalised; empty when there is none
    Product product = Product::None;
};
AccountRef ReadAccountRef(std::string_view text);
// A Kenyan mobile number as 2547XXXXXXXX / 2541XXXXXXXX; empty for anything else, masked numbers included.
std::string NormalisePhone(std::string_view text);
// "0722 926 212 - JANE DOE": the phone part and the name part.
std::string PhoneOfParty(std::string_view otherPartyInfo);
std::string NameOfParty(std::string_view otherPartyInfo);
// Whether two names share a word of three or more letters, ignoring case, order and accents.
bool NamesShareWord(std::string_view a, std::string_view b);
// "YYYY-MM-DD HH:MM:SS" or "DD-MM-YYYY HH:MM:SS" (seconds optional), in the years the forms take; the
// time as printed, no zone conversion.
std::optional<DateTime> ReadStatementTime(std::string_view text);
inline DateTime DayOf(DateTime t)
{
    const DateTime::Civil c = t.ToCivil();
    return DateTime::FromCivil(c.year, c.month, c.day);
}
std::string MemberText(const Member& member);

// The M-Pesa statement's source key of a receipt.
std::string PaybillKey(std::string_view receipt);

// The exceptions of a preview as CSV for follow-up (the exports' writer, formulas guarded): line, receipt,
// completion time, payer, "A/C No.", amount, member, reason.
std::string ExceptionsCsv(const Preview& preview);

// Reads a paybill statement; refused, naming the headers it needs, when no row holds them.
Result<Preview> PreviewPaybill(const Table& table, const Directory& directory, const KnownKeys& known);

} // namespace kivora::imports
