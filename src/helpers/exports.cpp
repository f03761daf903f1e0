/*
 * Describes the CSV export of each register: the texts to show, the header, and a function that
 * turns one record into a row. Each ExportOf builds its description on the first call and keeps it
 * until the program ends, so the returned reference stays valid while exports run. WriteCsv takes
 * such a description and sends header and rows through csv::WriteLine, which does the quoting and
 * guarding; the rows here hold unescaped text. Header and row are matched by position alone, so a
 * column has to be added, moved or removed in both.
 */
#include "helpers/exports.h"

#include <QIODevice>

namespace kivora {
namespace {

// Serves shares and savings alike, since both are ContributionOf with a different tag. It yields
// five values under the six titles of kContributionHeader, so a data line has four separating
// commas and the header line five.
template <class Tag> std::vector<std::string> ContributionRow(const ContributionOf<Tag>& r)
{
    return {r.Member, r.AccountNumber, r.AccountType, r.Phone, r.IdNumber};
}

// Shares and savings carry a sixth, empty title: their header line ends with a comma.
const std::vector<std::string> kContributionHeader{"Member", "A/C No.", "A/C Type", "Phone", "ID No", ""};

} // namespace

template <> const CsvExport<Member>& ExportOf<Member>()
{
    // The initialisers follow the field order of CsvExport; the bare true is emptyCheck. The row
    // lambda must stay without captures, because it is stored as a plain function pointer.
    static const CsvExport<Member> csvExport{
        "members.csv",
        "Exporting Members",
        "Members have been exported to members.csv",
        true,
        {"Full Name", "Gender", "Status", "Date Of Birth", "Phone", "Account Number", "Date Of Registration"},
        [](const Member& m) -> std::vector<std::string> {
            // The values come from the personal, contact and account parts in the order of the
            // titles, not grouped by part: the phone stands between the date of birth and the
            // account number.
            return {m.Personal.FullName,         m.Personal.Gender, m.Account.Status,
                    m.Personal.DateOfBirth,      m.Contact.Phone,   m.Account.AccountNumber,
                    m.Account.DateOfRegistration};
        },
    };
    return csvExport;
}

template <> const CsvExport<Share>& ExportOf<Share>()
{
    // The header is copied from kContributionHeader on the first call. That object is built during
    // start-up, so this must not be called from the static initialiser of another source file,
    // which could run earlier.
    static const CsvExport<Share> csvExport{
        "shares.csv", "Exporting Shares",  "Shares have been exported to shares.csv",
        true,         kContributionHeader, ContributionRow<ShareTag>,
    };
    return csvExport;
}

template <> const CsvExport<Saving>& ExportOf<Saving>()
{
    static const CsvExport<Saving> csvExport{
        "savings.csv", "Exporting Savings", "Savings have been exported to savings.csv",
        true,          kContributionHeader, ContributionRow<SavingTag>,
    };
    return csvExport;
}

template <> const CsvExport<Salary>& ExportOf<Salary>()
{
    // The first five columns match those of shares and savings, but here the sixth has a title and
    // a value, the occupation.
    static const CsvExport<Salary> csvExport{
        "salaries.csv",
        "Exporting Salaries",
        "Salaries have been exported to salaries.csv",
        true,
        {"Member", "A/C No.", "A/C Type", "Phone", "ID No", "Occupation"},
        [](const Salary& s) -> std::vector<std::string> {
            return {s.Member, s.AccountNumber, s.AccountType, s.Phone, s.IdNumber, s.Occupation};
        },
    };
    return csvExport;
}

template <> const CsvExport<Business>& ExportOf<Business>()
{
    static const CsvExport<Business> csvExport{
        "business_account_records.csv",
        "Exporting Records",
        "Records have been exported to business_account_records.csv",
        true,
        {"Member", "A/C No.", "A/C Type", "Business Name", "Business Contact", "Business Email", "Amount", "FOP",
         "Description", "Date Of Payment"},
        [](const Business& b) -> std::vector<std::string> {
            // Ten values for ten titles, five to a line. The row holds only strings, so the amount
            // and the date are formatted here; a comma in the result would merely make csv::Field
            // quote it.
            return {
                b.Member,        b.AccountNumber,        b.AccountType,   b.BusinessName, b.BusinessPhone,
                b.BusinessEmail, FormatAmount(b.Amount), b.FormOfPayment, b.Description,  FormatDate(b.DateOfPayment)};
        },
    };
    return csvExport;
}

template <> const CsvExport<LoanApplication>& ExportOf<LoanApplication>()
{
    // The file name is repeated inside the success text, so renaming the file means changing both.
    static const CsvExport<LoanApplication> csvExport{
        "loanApplications.csv",
        "Exporting Loan Applications",
        "Applications have been exported to loanApplications.csv",
        true,
        {"Member", "Account No.", "ID Number", "Status", "Purpose"},
        [](const LoanApplication& a) -> std::vector<std::string> {
            return {a.Member, a.AccountNumber, a.IdNumber, a.Status, a.Purpose};
        },
    };
    return csvExport;
}

template <> const CsvExport<LoanRepayment>& ExportOf<LoanRepayment>()
{
    static const CsvExport<LoanRepayment> csvExport{
        "loanRepayments.csv",
        "Exporting Loan Repayments",
        "Repayments have been exported to loanRepayments.csv",
        true,
        {"Member", "Account No.", "ID Number", "Amount", "FOP", "Date Of Payment"},
        [](const LoanRepayment& r) -> std::vector<std::string> {
            // The column "Date Of Payment" is filled from CreatedAt.
            return {r.Member,        r.AccountNumber,        r.IdNumber, FormatAmount(r.Amount),
                    r.FormOfPayment, FormatDate(r.CreatedAt)};
        },
    };
    return csvExport;
}

template <> const CsvExport<Log>& ExportOf<Log>()
{
    // With emptyCheck false an empty register is not refused, and WriteCsv then writes the header
    // line alone. The id counts whole seconds and DateTime is given milliseconds: 1700000000
    // becomes 1700000000000, so the stamp has no finer part than a second.
    static const CsvExport<Log> csvExport{
        "logs.csv",
        "Exporting logs",
        "logs have been exported to logs.csv",
        false,
        {"Status", "User", "Action", "Timestamp"},
        [](const Log& l) -> std::vector<std::string> {
            // The moment the id was made, in UTC, rather than the stored local-clock stamp.
            return {l.Status, l.User, l.Action, FormatTimestamp(DateTime{l.ID.Seconds() * 1000})};
        },
    };
    return csvExport;
}

template <> const CsvExport<User>& ExportOf<User>()
{
    static const CsvExport<User> csvExport{
        "users.csv",
        "Exporting users",
        "users have been exported to users.csv",
        false,
        {"fullname", "username", "phone", "Role"},
        [](const User& u) -> std::vector<std::string> {
            // Only these four fields of a user reach the file.
            return {u.FullName, u.Username, u.Phone, u.Role};
        },
    };
    return csvExport;
}

// Call this directly after the refused write, as WriteCsv does: errorString describes the device's
// last error, and a later operation may replace it.
Error DeviceError(const QIODevice& out)
{
    return Error{Error::kInvalid, out.errorString().toStdString()};
}

} // namespace kivora
