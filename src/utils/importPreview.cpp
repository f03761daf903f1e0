#include "utils/importPreview.h"

#include "helpers/csv.h"
#include "utils/collection.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <set>

namespace kivora::imports {
namespace {

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return std::string(s);
}

bool AllDigits(std::string_view s)
{
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// ---- the statement's columns ------------------------------------------------------------------------

enum Column {
    kReceipt,
    kCompletion,
    kStatus,
    kPaidIn,
    kWithdrawn,
    kParty,
    kLinked,
    kAccount,
    kColumns,
};

struct ColumnName
{
    Column column;
    std::array<std::string_view, 3> names; // the current name first, then the older portal's aliases
    bool required;
};

constexpr std::array<ColumnName, kColumns> kColumnNames{{
    {kReceipt, {"Receipt No.", "Receipt", ""}, true},
    {kCompletion, {"Completion Time", "Date", ""}, true},
    {kStatus, {"Transaction Status", "Status", ""}, true},
    {kPaidIn, {"Paid In", "", ""}, true},
    {kWithdrawn, {"Withdrawn", "", ""}, false},
    {kParty, {"Other Party Info", "Transaction Party Details", ""}, true},
    {kLinked, {"Linked Transaction ID", "", ""}, false},
    {kAccount, {"A/C No.", "A/C No", "Account No."}, true},
}};

std::string HeaderKey(std::string_view text)
{
    std::string key;
    for (char c : Lower(Trim(text)))
        if (c != ' ')
            key += c;
    return key;
}

// The columns found in a row, -1 for a missing one; the row is the header when every required one is there.
std::array<int, kColumns> FindColumns(const Row& row)
{
    std::array<int, kColumns> found;
    found.fill(-1);
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const std::string key = HeaderKey(row.cells[i].text);
        if (key.empty())
            continue;
        for (const ColumnName& c : kColumnNames)
            for (std::string_view name : c.names)
                if (!name.empty() && found[c.column] < 0 && key == HeaderKey(name))
                    found[c.column] = static_cast<int>(i);
    }
    return found;
}

bool IsHeader(const std::array<int, kColumns>& found)
{
    return std::ranges::all_of(kColumnNames, [&](const ColumnName& c) { return !c.required || found[c.column] >= 0; });
}

std::string NeededHeaders()
{
    std::string text;
    std::vector<std::string_view> names;
    for (const ColumnName& c : kColumnNames)
        if (c.required)
            names.push_back(c.names[0]);
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + ("\"" + std::string(names[i]) + "\"");
    return text;
}

// ---- members ------------------------------------------------------------------------------------------

std::string Plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Fills in the member, product and loan of one payment, or says why it cannot be posted.
void Match(PreviewRow& row, const AccountRef& ref, const Directory& directory, const MemberIndex& index,
           Preview& preview)
{
    const Member* member = nullptr;
    std::string why;
    if (!ref.account.empty()) {
        const auto found = index.byAccount.find(ref.account);
        if (found != index.byAccount.end() && found->second.size() == 1)
            member = &directory.members[found->second.front()];
        else if (found != index.byAccount.end())
            why = "the account number " + row.account + " is held by " +
                  Plural(found->second.size(), "member", "members");
    }
    if (!member && why.empty()) {
        const std::string phone = NormalisePhone(PhoneOfParty(row.payer));
        const auto found = phone.empty() ? index.byPhone.end() : index.byPhone.find(phone);
        if (found != index.byPhone.end() && found->second.size() == 1) {
            member = &directory.members[found->second.front()];
            row.byPhone = true;
        } else if (found != index.byPhone.end()) {
            why = "the paying phone belongs to " + Plural(found->second.size(), "member", "members") +
                  "; the account number decides";
        } else {
            const std::string account = !ref.account.empty()   ? "no member with account number " + row.account
                                        : !row.account.empty() ? "\"" + row.account + "\" is not an account number"
                                                               : std::string("no account number");
            why = account + (phone.empty() ? " and no usable phone number" : " and no member with the paying phone");
        }
    }
    if (!member) {
        row.status = RowStatus::Exception;
        row.reason = why;
        return;
    }
    if (!AssignProduct(row, *member, ref.product, index, preview))
        return;
    if (row.byPhone) {
        const std::string note = "matched by the paying phone, not the account number";
        row.reason = row.reason.empty() ? note : row.reason + "; " + note;
    }
    const std::string payerName = NameOfParty(row.payer);
    if (!payerName.empty() && !NamesShareWord(payerName, member->Personal.FullName)) {
        row.status = RowStatus::Warning;
        const std::string note = "the payer " + payerName + " shares no name with the member";
        row.reason = row.reason.empty() ? note : row.reason + "; " + note;
    }
}

std::string Where(const KnownKey& known)
{
    return "batch " + known.batchId.Hex() + (known.fileName.empty() ? std::string() : " (" + known.fileName + ")") +
           ", line " + std::to_string(known.line);
}

} // namespace

MemberIndex::MemberIndex(const Directory& d)
{
    for (std::size_t i = 0; i < d.members.size(); ++i) {
        const Member& m = d.members[i];
        if (const std::string a = NormaliseAccount(Trim(m.Account.AccountNumber)); !a.empty())
            byAccount[a].push_back(i);
        if (const std::string p = NormalisePhone(m.Contact.Phone); !p.empty())
            byPhone[p].push_back(i);
        if (const std::string id = Lower(Trim(m.Personal.IdNumber)); !id.empty())
            byIdNumber[id].push_back(i);
    }
    for (const LoanApplication& loan : d.activeLoans)
        loans[loan.MemberId].push_back(&loan);
}

bool AssignProduct(PreviewRow& row, const Member& member, Product product, const MemberIndex& index, Preview& preview,
                   const ObjectId& chosenLoan)
{
    row.memberId = member.ID;
    row.member = MemberText(member);
    preview.members.emplace(member.ID, member);
    const std::string& type = member.Account.AccountType;
    if (product == Product::None) {
        if (type == "Shares")
            product = Product::Shares;
        else if (type == "Savings")
            product = Product::Savings;
    }
    row.product = product;
    if (product == Product::None) {
        row.status = RowStatus::Exception;
        row.reason = "no import product for account type " + (type.empty() ? std::string("(none)") : type);
        return false;
    }
    if (product == Product::Shares && type != "Shares") {
        row.status = RowStatus::Exception;
        row.reason = "shares are taken only from \"Shares\" accounts; this is a " + type + " account";
        return false;
    }
    if (product == Product::Savings && type != "Savings") {
        row.status = RowStatus::Exception;
        row.reason = "savings are taken only from \"Savings\" accounts; this is a " + type + " account";
        return false;
    }
    if (product == Product::Repayment) {
        const auto loans = index.loans.find(member.ID);
        const std::size_t count = loans == index.loans.end() ? 0 : loans->second.size();
        const LoanApplication* found = count == 1 && chosenLoan.IsZero() ? loans->second.front() : nullptr;
        if (count > 0 && !chosenLoan.IsZero())
            for (const LoanApplication* l : loans->second)
                if (l->ID == chosenLoan)
                    found = l;
        if (!found) {
            row.status = RowStatus::Exception;
            row.reason = count == 0 ? "the member has no Active loan"
                         : !chosenLoan.IsZero()
                             ? "the chosen loan is not an Active loan of the member"
                             : "the member has " + std::to_string(count) + " Active loans: choose the loan";
            return false;
        }
        const LoanApplication& loan = *found;
        row.loanId = loan.ID;
        preview.loans.emplace(loan.ID, loan);
        if (row.amount > loan.Balance + 0.005) {
            row.status = RowStatus::Warning;
            row.reason = "more than the loan's balance of " + FormatAmount(loan.Balance);
        }
    }
    return true;
}

std::string_view ProductName(Product product)
{
    switch (product) {
    case Product::Shares:
        return "Shares";
    case Product::Savings:
        return "Savings";
    case Product::Repayment:
        return "Loan Repayment";
    case Product::None:
        break;
    }
    return "";
}

std::optional<Product> ProductFromName(std::string_view name)
{
    for (Product p : {Product::Shares, Product::Savings, Product::Repayment})
        if (ProductName(p) == name)
            return p;
    return std::nullopt;
}

std::string_view StatusName(RowStatus status)
{
    switch (status) {
    case RowStatus::Ready:
        return "ready";
    case RowStatus::Warning:
        return "warning";
    case RowStatus::Exception:
        return "exception";
    case RowStatus::AlreadyPosted:
        return "already posted";
    case RowStatus::Skipped:
        return "skipped";
    }
    return "";
}

bool Posts(const PreviewRow& row)
{
    return row.status == RowStatus::Ready || row.status == RowStatus::Warning;
}

Totals Summarise(const Preview& preview)
{
    Totals totals;
    for (const PreviewRow& row : preview.rows) {
        Total& s = totals.byStatus[row.status];
        ++s.count;
        s.amount += row.amount;
        if (row.status != RowStatus::Skipped) {
            ++totals.file.count;
            totals.file.amount += row.amount;
        }
        if (Posts(row)) {
            Total& p = totals.byProduct[row.product];
            ++p.count;
            p.amount += row.amount;
            ++totals.posting.count;
            totals.posting.amount += row.amount;
        }
    }
    return totals;
}

Result<Directory> ReadDirectory()
{
    Directory d;
    auto members = store::TryReadAll<Member>();
    if (!members)
        return std::unexpected(members.error());
    d.members = std::move(*members);
    BsonPtr active(BCON_NEW("status", BCON_UTF8("Active")));
    auto loans = store::TryFind<LoanApplication>(active.get());
    if (!loans)
        return std::unexpected(loans.error());
    d.activeLoans = std::move(*loans);
    return d;
}

std::string NormaliseAccount(std::string_view text)
{
    if (!AllDigits(text))
        return {};
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(text.substr(first));
}

AccountRef ReadAccountRef(std::string_view text)
{
    std::string compact;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    AccountRef ref;
    static constexpr std::array<std::pair<std::string_view, Product>, 3> kCodes{
        {{"LN", Product::Repayment}, {"SH", Product::Shares}, {"SV", Product::Savings}}};
    for (const auto& [code, product] : kCodes) {
        if (compact.size() >= code.size() && compact.ends_with(code)) {
            compact.resize(compact.size() - code.size());
            if (!compact.empty() && (compact.back() == '#' || compact.back() == '-'))
                compact.pop_back();
            ref.product = product;
            break;
        }
    }
    ref.account = NormaliseAccount(compact);
    return ref;
}

std::string NormalisePhone(std::string_view text)
{
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == '*' || std::isalpha(static_cast<unsigned char>(c)))
            return {}; // masked, or not a number at all
        else if (c != ' ' && c != '-' && c != '+' && c != '(' && c != ')')
            return {};
    }
    if (digits.size() == 10 && digits[0] == '0' && (digits[1] == '7' || digits[1] == '1'))
        return "254" + digits.substr(1);
    if (digits.size() == 9 && (digits[0] == '7' || digits[0] == '1'))
        return "254" + digits;
    if (digits.size() == 12 && digits.starts_with("254") && (digits[3] == '7' || digits[3] == '1'))
        return digits;
    return {};
}

std::string PhoneOfParty(std::string_view info)
{
    const std::size_t dash = info.find(" - ");
    return Trim(dash == std::string_view::npos ? info : info.substr(0, dash));
}

std::string NameOfParty(std::string_view info)
{
    const std::size_t dash = info.find(" - ");
    if (dash != std::string_view::npos)
        return Trim(info.substr(dash + 3));
    // No phone in front: the whole text is a name when it holds letters.
    const bool letters = std::ranges::any_of(info, [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    return letters && !std::ranges::any_of(info, [](char c) { return c == '*'; }) ? Trim(info) : std::string();
}

bool NamesShareWord(std::string_view a, std::string_view b)
{
    const auto words = [](std::string_view text) {
        // Accents off (decomposed, the marks dropped), case folded, split at anything that is not a letter.
        const QString decomposed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                       .normalized(QString::NormalizationForm_KD)
                                       .toCaseFolded();
        std::set<QString> found;
        QString word;
        const auto end = [&] {
            if (word.size() >= 3)
                found.insert(word);
            word.clear();
        };
        for (const QChar c : decomposed) {
            if (c.isLetter())
                word += c;
            else if (c.category() != QChar::Mark_NonSpacing)
                end();
        }
        end();
        return found;
    };
    const std::set<QString> first = words(a), second = words(b);
    return std::ranges::any_of(first, [&](const QString& w) { return second.contains(w); });
}

std::optional<DateTime> ReadStatementTime(std::string_view raw)
{
    const std::string text = Trim(raw);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep1 = 0, sep2 = 0;
    int consumed = 0;
    bool ok = false;
    if (std::sscanf(text.c_str(), "%4d%c%2d%c%2d %2d:%2d:%2d%n", &y, &sep1, &mo, &sep2, &d, &h, &mi, &s, &consumed) ==
            8 &&
        static_cast<std::size_t>(consumed) == text.size() && text.size() >= 4 && AllDigits(text.substr(0, 4)))
        ok = true;
    else if (s = 0;
             std::sscanf(text.c_str(), "%4d%c%2d%c%2d %2d:%2d%n", &y, &sep1, &mo, &sep2, &d, &h, &mi, &consumed) == 7 &&
             static_cast<std::size_t>(consumed) == text.size() && AllDigits(text.substr(0, 4)))
        ok = true;
    else if (std::sscanf(text.c_str(), "%2d%c%2d%c%4d %2d:%2d:%2d%n", &d, &sep1, &mo, &sep2, &y, &h, &mi, &s,
                         &consumed) == 8 &&
             static_cast<std::size_t>(consumed) == text.size())
        ok = true;
    else if (s = 0;
             std::sscanf(text.c_str(), "%2d%c%2d%c%4d %2d:%2d%n", &d, &sep1, &mo, &sep2, &y, &h, &mi, &consumed) == 7 &&
             static_cast<std::size_t>(consumed) == text.size())
        ok = true;
    if (!ok || sep1 != sep2 || (sep1 != '-' && sep1 != '/'))
        return std::nullopt;
    if (y < kFirstYear || y > kLastYear || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59 || h < 0 ||
        mi < 0 || s < 0)
        return std::nullopt;
    const DateTime t = DateTime::FromCivil(y, mo, d, h, mi, s);
    if (t.ToCivil().day != d) // 31-04 and the like
        return std::nullopt;
    return t;
}

std::string MemberText(const Member& member)
{
    std::string text = member.Personal.FullName;
    for (const std::string* part : {&member.Account.AccountNumber, &member.Personal.IdNumber})
        if (!part->empty())
            text += " \u00b7 " + *part;
    return text;
}

std::string PaybillKey(std::string_view receipt)
{
    std::string key = "mpesa:";
    for (char c : Trim(receipt))
        key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

Result<Preview> PreviewPaybill(const Table& table, const Directory& directory, const KnownKeys& known)
{
    std::size_t header = table.rows.size();
    std::array<int, kColumns> col{};
    for (std::size_t i = 0; i < table.rows.size() && i < 50; ++i) {
        col = FindColumns(table.rows[i]);
        if (IsHeader(col)) {
            header = i;
            break;
        }
    }
    if (header == table.rows.size())
        return std::unexpected(Error{Error::kInvalid, "This file is not an M-Pesa paybill statement: no row holds the "
                                                      "headers " +
                                                          NeededHeaders() + "."});
    const auto text = [&](const Row& row, Column c) -> std::string {
        return col[c] < 0 ? std::string() : Trim(row.Text(static_cast<std::size_t>(col[c])));
    };
    const auto formulaWithoutValue = [&](const Row& row) {
        for (int c : col)
            if (c >= 0 && static_cast<std::size_t>(c) < row.cells.size() &&
                row.cells[static_cast<std::size_t>(c)].noCachedValue)
                return true;
        return false;
    };

    Preview preview;
    preview.kind = "M-Pesa paybill statement";
    preview.formOfPayment = "Paybil";
    const MemberIndex index(directory);
    std::map<std::string, std::size_t> seen; // key -> row index in the preview
    struct Reversal
    {
        std::size_t row;
        std::string linkedKey;
    };
    std::vector<Reversal> reversals;

    for (std::size_t i = header + 1; i < table.rows.size(); ++i) {
        const Row& source = table.rows[i];
        PreviewRow row;
        row.line = source.line;
        row.receipt = text(source, kReceipt);
        row.paidAt = text(source, kCompletion);
        row.payer = text(source, kParty);
        row.account = text(source, kAccount);
        const std::string status = text(source, kStatus);
        const std::string paidIn = text(source, kPaidIn);
        const std::string withdrawn = text(source, kWithdrawn);
        const std::string linked = text(source, kLinked);
        const auto skip = [&](std::string reason) {
            row.status = RowStatus::Skipped;
            row.reason = std::move(reason);
        };
        const std::optional<double> in = ReadAmount(paidIn);
        if (row.receipt.empty()) {
            skip("no receipt number");
        } else if (formulaWithoutValue(source)) {
            row.status = RowStatus::Exception;
            row.reason = "a formula cell saved without its value: open the file in the spreadsheet and save it again";
        } else if (Lower(status) != "completed") {
            skip("status " + (status.empty() ? std::string("(none)") : status));
        } else if (paidIn.empty() && !withdrawn.empty() && !linked.empty()) {
            row.amount = std::fabs(ReadAmount(withdrawn).value_or(0));
            skip("reversal of " + linked);
            reversals.push_back({preview.rows.size(), PaybillKey(linked)});
        } else if (paidIn.empty()) {
            skip(withdrawn.empty() ? "no \"Paid In\" amount" : "money paid out, not in");
        } else if (!in) {
            row.status = RowStatus::Exception;
            row.reason = "the amount \"" + paidIn + "\" cannot be read";
        }
        if (row.status == RowStatus::Ready) {
            row.amount = *in;
            row.key = PaybillKey(row.receipt);
            const std::optional<DateTime> at = ReadStatementTime(row.paidAt);
            if (const auto earlier = seen.find(row.key); earlier != seen.end()) {
                skip("the same receipt as line " + std::to_string(preview.rows[earlier->second].line));
            } else if (const auto posted = known.find(row.key); posted != known.end()) {
                row.status = RowStatus::AlreadyPosted;
                row.reason =
                    (posted->second.state == "pending" ? "being posted by " : "posted in ") + Where(posted->second);
            } else if (!at) {
                row.status = RowStatus::Exception;
                row.reason = "the completion time \"" + row.paidAt + "\" cannot be read";
            } else if (row.amount <= 0) {
                row.status = RowStatus::Exception;
                row.reason = "a zero or negative amount";
            } else if (row.amount > kMaxAmount || std::fabs(row.amount * 100 - std::round(row.amount * 100)) > 1e-6) {
                row.status = RowStatus::Exception;
                row.reason = "the amount " + paidIn + " is not one the forms take";
            } else {
                row.paidOn = DayOf(*at);
                row.fixable = true;
                Match(row, ReadAccountRef(row.account), directory, index, preview);
            }
            if (!seen.contains(row.key))
                seen[row.key] = preview.rows.size();
        }
        preview.rows.push_back(std::move(row));
    }

    // A reversal takes its payment out of this file, or is followed up when an earlier import posted it.
    for (const Reversal& r : reversals) {
        PreviewRow& reversal = preview.rows[r.row];
        if (const auto here = seen.find(r.linkedKey); here != seen.end()) {
            PreviewRow& payment = preview.rows[here->second];
            if (payment.status != RowStatus::AlreadyPosted) {
                payment.status = RowStatus::Skipped;
                payment.reason = "reversed by " + reversal.receipt + " on line " + std::to_string(reversal.line);
                reversal.reason = "reverses " + payment.receipt + " on line " + std::to_string(payment.line);
                continue;
            }
        }
        if (const auto posted = known.find(r.linkedKey); posted != known.end()) {
            reversal.status = RowStatus::Exception;
            reversal.reason = "reverses " + r.linkedKey.substr(6) + ", already posted in " + Where(posted->second);
        }
    }
    return preview;
}

std::string ExceptionsCsv(const Preview& preview)
{
    const std::vector<std::string> header = {"Line",    "Receipt No.", "Completion Time", "Other Party Info",
                                             "A/C No.", "Amount",      "Member",          "Reason"};
    std::string text = csv::Line(header);
    for (const PreviewRow& row : preview.rows)
        if (row.status == RowStatus::Exception)
            text += csv::Line(std::vector<std::string>{std::to_string(row.line), row.receipt, row.paidAt, row.payer,
                                                       row.account, FormatAmount2(row.amount), row.member, row.reason});
    return text;
}

} // namespace kivora::imports
