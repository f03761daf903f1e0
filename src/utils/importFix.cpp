/*
 * Changes one row of a preview in memory and derives its status, reason and key again from the
 * clerk's choice. ApplyChoice works on a copy of the row, so a refusal leaves the preview as it
 * was, and the copy replaces the row only after the last check. ApplyChoiceStored runs it once to
 * learn the row's new check-off key and a second time only when that key is stored already.
 * LeaveOut turns a row that would post into an exception and leaves its key alone. No function
 * here writes to the database.
 */
#include "utils/importFix.h"

#include "utils/importCheckoff.h"
#include "utils/importPosting.h"

#include <algorithm>

namespace kivora::imports {
namespace {

constexpr char kChosen[] = "chosen in the preview";
constexpr char kLeftOut[] = "left out in the preview";

// Adds to the reason instead of replacing it: "a" and then "b" reads "a; b".
void Note(PreviewRow& row, const std::string& note)
{
    row.reason = row.reason.empty() ? note : row.reason + "; " + note;
}

Status Refused(const PreviewRow& row, const std::string& why)
{
    return std::unexpected(Error{Error::kInvalid, "Line " + std::to_string(row.line) + " cannot be changed: " + why});
}

} // namespace

std::vector<Product> ProductsFor(const Member& member, const Directory& directory)
{
    std::vector<Product> products;
    if (member.Account.AccountType == "Shares")
        products.push_back(Product::Shares);
    if (member.Account.AccountType == "Savings")
        products.push_back(Product::Savings);
    // Tested apart from the account type, so a member with a savings account and an Active loan
    // gets both products.
    if (std::ranges::any_of(directory.activeLoans, [&](const LoanApplication& l) { return l.MemberId == member.ID; }))
        products.push_back(Product::Repayment);
    return products;
}

std::vector<LoanApplication> ActiveLoansOf(const Directory& directory, const ObjectId& member)
{
    std::vector<LoanApplication> loans;
    for (const LoanApplication& l : directory.activeLoans)
        if (l.MemberId == member)
            loans.push_back(l);
    return loans;
}

bool CanChoose(const PreviewRow& row)
{
    // An exception passes as long as it is fixable, which is how a row taken out by LeaveOut can
    // be chosen for again.
    return row.fixable && row.status != RowStatus::AlreadyPosted && row.status != RowStatus::Skipped;
}

Status ApplyChoice(Preview& preview, std::size_t index, const RowChoice& choice, const Directory& directory,
                   const KnownKeys& known)
{
    if (index >= preview.rows.size())
        return std::unexpected(Error{Error::kInvalid, "There is no such row in the preview."});
    PreviewRow& row = preview.rows[index];
    if (!CanChoose(row))
        return Refused(row, row.status == RowStatus::AlreadyPosted ? "it is posted already"
                            : row.status == RowStatus::Skipped     ? "it is not a payment to post (" + row.reason + ")"
                                                                   : row.reason);
    // The choice carries only an id; the member must come from the directory the preview was
    // matched against, because the checks below read the account and name from there.
    const auto member = std::ranges::find(directory.members, choice.member, &Member::ID);
    if (member == directory.members.end())
        return Refused(row, "the chosen member is not among the members read for this preview; read the file again");

    // What the file says stays (line, receipt, time, payer, amount); whose, what for and which loan are chosen.
    PreviewRow fixed = row;
    // Everything an earlier choice or match decided is reset first. Without that a second pass
    // over the same row would repeat its notes, or keep a loan that belongs to another member.
    fixed.status = RowStatus::Ready;
    fixed.reason.clear();
    fixed.byPhone = false;
    fixed.loanId = {};
    fixed.chosen = true;
    const bool checkoff = preview.remittanceChecked;
    if (checkoff)
        fixed.key.clear(); // the key names the member, product and loan: made again below
    const MemberIndex memberIndex(directory);
    // When this returns false the row is still replaced, as AssignProduct left it, and the
    // function returns Ok: the outcome is in the row's status, not in the returned Status.
    if (AssignProduct(fixed, *member, choice.product, memberIndex, preview, choice.loan)) {
        Note(fixed, kChosen);
        // The clerk looked at this member: a name that shares no word with theirs is shown, never refused.
        const std::string name = checkoff ? fixed.payer : NameOfParty(fixed.payer);
        if (!name.empty() && !NamesShareWord(name, member->Personal.FullName)) {
            fixed.status = RowStatus::Warning;
            Note(fixed, (checkoff ? "the name " : "the payer ") + name + " shares no name with the member");
        }
        if (checkoff) {
            fixed.key = CheckoffKey(preview.employer, preview.period, preview.supplement, member->ID, fixed.product,
                                    fixed.loanId);
            // The row itself is passed over because it still holds its old key, which is the same
            // one when the clerk repeats a choice. Rows left out or in exception do not count, so
            // their payment can move to this line.
            const auto same = std::ranges::find_if(preview.rows, [&](const PreviewRow& other) {
                return &other != &row && other.key == fixed.key &&
                       (Posts(other) || other.status == RowStatus::AlreadyPosted);
            });
            if (same != preview.rows.end()) {
                fixed.status = RowStatus::Exception;
                fixed.reason = "the same member and product as line " + std::to_string(same->line);
                fixed.key.clear(); // that key is the other line's payment, not this one
            } else if (const auto posted = known.find(fixed.key); posted != known.end()) {
                // Only an earlier import can be found here; the lines of this preview were
                // compared just above.
                fixed.status = RowStatus::AlreadyPosted;
                fixed.reason = (posted->second.state == kPending ? "being posted by batch " : "posted in batch ") +
                               posted->second.batchId.Hex() + ", line " + std::to_string(posted->second.line);
            }
        }
    }
    row = std::move(fixed);
    return Ok();
}

Status ApplyChoiceStored(Preview& preview, std::size_t index, const RowChoice& choice, const Directory& directory)
{
    // With no known keys this pass cannot end as already posted, so the row stays open to the
    // second pass.
    if (auto applied = ApplyChoice(preview, index, choice, directory, {}); !applied)
        return applied;
    const PreviewRow& row = preview.rows[index];
    // An M-Pesa key is the receipt, which the choice does not change, so only a check-off row that
    // would post needs the lookup.
    if (!preview.remittanceChecked || row.key.empty() || !Posts(row))
        return Ok();
    auto known = ReadKnownKeys({row.key});
    if (!known)
        return std::unexpected(known.error());
    if (known->empty())
        return Ok();
    return ApplyChoice(preview, index, choice, directory, *known);
}

Status LeaveOut(Preview& preview, std::size_t index)
{
    if (index >= preview.rows.size())
        return std::unexpected(Error{Error::kInvalid, "There is no such row in the preview."});
    PreviewRow& row = preview.rows[index];
    if (!Posts(row))
        return Refused(row, "it is not one that would be posted");
    row.status = RowStatus::Exception;
    // The earlier reason is kept in brackets, so a warning about the payer's name can still be
    // read after the row is left out.
    row.reason = row.reason.empty() ? std::string(kLeftOut) : std::string(kLeftOut) + " (" + row.reason + ")";
    return Ok();
}

} // namespace kivora::imports
