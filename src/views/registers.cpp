/*
 * Describes the register screens as data: each table function returns a RegisterTable with its
 * texts, columns, reads and actions, and each view function hands that table to ListScreen, which
 * turns it into a widget. Reads come back as results or errors, while actions receive the window
 * and a Reload callback to call once the stored data may have changed. Deletes share one path:
 * Confirmed asks, then the steps delete, report the outcome and reload. Members differ from the
 * other registers, since their lines carry two totals filled in by a separate step and their
 * delete question is extended with what the member still has on the books.
 */
#include "views/registers.h"

#include "helpers/session.h"
#include "utils/account.h"
#include "utils/store.h"
#include "views/async.h"
#include "views/business.h"
#include "views/dialogs.h"
#include "views/exports.h"
#include "views/loanApplication.h"
#include "views/loanRepayment.h"
#include "views/members.h"
#include "views/salary.h"
#include "views/shares.h"
#include "views/statements.h"
#include "views/users.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QWidget>
#include <QString>

namespace kivora {
namespace {

using enum LineButton;

// Money cells and the member totals both go through FormatAmount, so a change of number format
// there reaches each amount column built here.
std::string Amount(double value)
{
    return FormatAmount(value);
}

// No value gives an empty cell, whereas a total of 0.0 is still formatted as an amount. That lets
// the reader tell "the query failed" from "this member has paid nothing"; see AddMemberTotals,
// which sets the two cases apart.
std::string Total(const std::optional<double>& total)
{
    return total ? FormatAmount(*total) : std::string();
}

// Shared by the delete steps, which receive the error as a value and have to show it themselves.
void ShowDeleteError(QWidget* window, const Error& error)
{
    dialogs::ShowError(window, QString::fromStdString(error.message));
}

// Every delete asks first; `steps` run only on "Yes".
template <class R>
typename RegisterTable<R>::Line Confirmed(QString title, QString question, typename RegisterTable<R>::Line steps)
{
    // The title, question and steps are captured by value because the returned function is stored
    // in the table and runs long after Confirmed has returned.
    return [title, question, steps](QWidget* window, const R& record, Reload reload) {
        // The inner callback takes its own copies of the record and of reload. The answer comes
        // later, when the line the reference pointed to may already have been replaced by another
        // read of the list. On "No" nothing runs, not even a reload.
        dialogs::ShowConfirm(window, title, question, [window, record, reload, steps](bool yes) {
            if (yes)
                steps(window, record, reload);
        });
    };
}

// The usual steps: delete, then reload and say so; a failed delete shows its error, and the list is read
// again all the same, so a record another desk already deleted leaves the screen.
template <class R>
typename RegisterTable<R>::Line DeleteThenTell(Status (*remove)(const ObjectId&, Window), QString success)
{
    // Only functions of the form (ID, window) returning a Status fit here. Deletes with other
    // parameters, or with extra work after them, write out their own steps, as the repayment, user
    // and parameter tables do.
    return [remove, success](QWidget* window, const R& record, const Reload& reload) {
        // The record is deleted by its ID alone, so the other fields of the copy may be out of
        // date without affecting which record goes.
        if (auto removed = remove(record.ID, window); !removed) {
            ShowDeleteError(window, removed.error());
            reload();
            return;
        }
        // The reload is requested before the message opens, so refreshing the list does not depend
        // on the user closing the dialog.
        reload();
        dialogs::ShowInformation(window, "Success", success);
    };
}

// The column set shared by shares and savings, which are the same contribution record under two
// tags. The cell functions read only fields of that common record, so a column added, removed or
// reordered here changes both screens at once.
template <class Tag> std::vector<ColumnOf<ContributionOf<Tag>>> ContributionColumns()
{
    using R = ContributionOf<Tag>;
    // Each cell is a function of the record returning finished text, so amounts and dates are
    // formatted here and the list needs to know nothing about their types.
    return {
        {"Member", [](const R& r) { return r.Member; }, true, 3},
        {"Id Number", [](const R& r) { return r.IdNumber; }},
        {"A/c", [](const R& r) { return r.AccountNumber; }, true, 1},
        {"Amount", [](const R& r) { return Amount(r.Amount); }},
        {"Date", [](const R& r) { return FormatDate(r.DateOfPayment); }},
    };
}

// ---- members ------------------------------------------------------------------------------------

std::vector<MemberLine> Lines(std::vector<Member> members)
{
    // Each member is moved into its line, in the order it was read, with both totals left without
    // a value. Until AddMemberTotals has run, Total therefore shows empty cells instead of a
    // misleading zero.
    std::vector<MemberLine> lines;
    lines.reserve(members.size());
    // The loop variable is a non-const reference so that std::move really moves the record; a
    // const reference would quietly copy each one.
    for (Member& member : members)
        lines.push_back({std::move(member), std::nullopt, std::nullopt});
    return lines;
}

// Both totals of every line in one aggregation per collection, on the load's background task.
std::vector<std::string> AddMemberTotals(std::vector<MemberLine>& lines)
{
    // The IDs are gathered once and used for both queries, so the number of queries stays at two
    // however many lines the page has.
    std::vector<ObjectId> ids;
    ids.reserve(lines.size());
    for (const MemberLine& line : lines)
        ids.push_back(line.member.ID);
    std::vector<std::string> errors;
    // One helper serves both totals: the pointer to member chooses which field of the line is
    // written. It captures by reference, which is fine because it is used only inside this
    // function.
    const auto fill = [&](std::string_view collection, std::optional<double> MemberLine::*cell) {
        auto totals = TotalsByMembers(collection, ids);
        // A failed query adds its message and leaves that column without values, but does not stop
        // the other one. If savings fail and shares succeed, the shares column is filled and one
        // error is returned; if both fail, two are returned.
        if (!totals) {
            errors.push_back(totals.error().message);
            return;
        }
        // A member missing from a successful answer has no records there, so the total is 0.0 and
        // not empty. With members A and B and an answer holding only A with 500, A gets 500 and B
        // gets 0.0.
        for (MemberLine& line : lines) {
            const auto found = totals->find(line.member.ID);
            line.*cell = found == totals->end() ? 0.0 : found->second;
        }
    };
    fill(CollectionOf<Saving>::name, &MemberLine::totalSavings);
    fill(CollectionOf<Share>::name, &MemberLine::totalShares);
    return errors;
}

// After the member is gone: its passport file, the reload, the log entry, then the dialog.
void DeleteMemberSteps(QWidget* window, const MemberLine& line, const Reload& reload)
{
    // This refers into the copy of the line held by the confirmation callback, not into the list
    // on screen, so the fields can still be read after reload() below.
    const Member& member = line.member;
    // The record goes first and the rest follows only on success. A failed delete thus leaves the
    // passport file in place for the member who still exists, and writes no success entry to the
    // log.
    if (auto removed = DeleteMember(member.ID, window); !removed) {
        ShowDeleteError(window, removed.error());
        reload();
        return;
    }
    // An empty path means there is no file to remove.
    if (!member.Personal.Passport.empty())
        QFile::remove(QString::fromStdString(member.Personal.Passport)); // a file already gone is fine
    reload();
    // The log entry names the user who is logged in, not the deleted member, so that user's record
    // is read first. The result of AddLog is discarded on purpose with the void cast: the member
    // is already gone, so a failed log entry does not hold back the success message.
    const User user = GetUserByID(CurrentUserID, window);
    (void)AddLog(user.FullName, "Member Delete", "Member Deleted Successfully", "SUCCESS", window);
    dialogs::ShowInformation(window, "Success", "Member deleted successfully!");
}

// The confirmation opens at once; what the member still has on the books (read in the background) is put in
// front of its question as soon as it is known. The delete itself is the same whatever they have.
void ConfirmMemberDelete(QWidget* window, const MemberLine& line, Reload reload)
{
    // The text is kept in a variable because it is needed twice: to open the dialog and, later, to
    // find the label that shows it.
    const QString question = QStringLiteral("Are you sure you want to delete this member?");
    // ShowConfirm hands back the open dialog without waiting for the answer, which is what allows
    // its text to be changed afterwards. The callback keeps copies of the line and of reload,
    // since both are used after this function has returned.
    QDialog* confirm = dialogs::ShowConfirm(window, QStringLiteral("Delete Member"), question,
                                            [window, line, reload](bool yes) {
                                                if (yes)
                                                    DeleteMemberSteps(window, line, reload);
                                            });
    // Only the ID is copied for the background read, so that the task holds no reference to the
    // line.
    const ObjectId id = line.member.ID;
    // The dialog is passed as the owner of the read because its callback works on that dialog. The
    // member's name is captured separately, as the line itself may no longer exist when the answer
    // arrives.
    RunThenCallback(confirm, [id] { return ReadMemberStanding(id); },
                    [confirm, question, name = line.member.Personal.FullName](Result<MemberStanding> standing) {
                        // A failed read is not reported: the extra sentence is only information,
                        // and the user can still answer the question as it stands.
                        if (!standing)
                            return; // the plain question stays
                        // An empty description means there is nothing to add, and the label is
                        // left alone.
                        const std::string has = DescribeStanding(name, *standing);
                        if (has.empty())
                            return;
                        // The label is found by its exact text, so the dialog must show the
                        // question unchanged in a QLabel. If it were decorated or wrapped in
                        // markup, nothing would match and the extra sentence would silently not
                        // appear. After a match the label reads as the description, a space, and
                        // the question.
                        for (auto* label : confirm->findChildren<QLabel*>())
                            if (label->text() == question)
                                label->setText(QString::fromStdString(has) + QLatin1Char(' ') + question);
                    });
}

} // namespace

// The table works on MemberLine, not on Member, so that the totals can travel with the record. For
// that reason the forms, which expect a member, are reached through small lambdas that pass
// l.member on.
RegisterTable<MemberLine> MembersTable()
{
    // Designated initialisers must follow the order in which the fields are declared, here and in
    // the tables below, so a new entry cannot be put just anywhere. Fields left out keep their
    // default value.
    return {
        .look = {.title = "Members",
                 .listName = "memberList",
                 .loadingTitle = "Loading Members",
                 .emptyText = "No members found",
                 .searchPlaceholder = "Search by name/ID No",
                 .addText = "Add Member",
                 .lineButtons = {Edit, Delete, More}},
        // The account number tells two members of one name apart.
        .columns = {{"Member", [](const MemberLine& l) { return l.member.Personal.FullName; }, true, 3},
                    {"A/c", [](const MemberLine& l) { return l.member.Account.AccountNumber; }, true, 1},
                    {"Occupation", [](const MemberLine& l) { return l.member.Personal.Occupation; }},
                    {"Total Savings", [](const MemberLine& l) { return Total(l.totalSavings); }},
                    {"Total Shares", [](const MemberLine& l) { return Total(l.totalShares); }}},
        // GetMembersPaginated and CountMembers, with their errors handed back to the screen.
        .fetchPage = [](std::int64_t page, std::int64_t limit) -> Result<std::vector<MemberLine>> {
            // The page is read as plain members and wrapped afterwards. The error is passed on
            // unchanged because the two Result types differ and cannot simply be returned as they
            // are.
            auto members = store::TryReadPage<Member>(page, limit);
            if (!members)
                return std::unexpected(members.error());
            // Moving out of the result avoids copying a whole page of member records; `members` is
            // not used again.
            return Lines(std::move(*members));
        },
        .count = store::TryCount<Member>,
        .search = [](std::string_view text, QWidget* window) { return Lines(SearchMembers(text, window)); },
        .complete = AddMemberTotals,
        .add = [](QWidget* w, Reload r) { showAddMemberForm(w, std::move(r)); },
        .exportCsv = ExportToCSV,
        .edit = [](QWidget* w, const MemberLine& l, Reload r) { showEditMemberForm(w, l.member, std::move(r)); },
        .remove = ConfirmMemberDelete,
        .more = [](QWidget* w, const MemberLine& l) { showMoreMemberDetails(w, l.member); },
    };
}

// A typical register with statement support: the statement button in the look and the statement
// action go together. Adding and editing open the same form, with std::nullopt for a new share and
// the chosen record for an existing one.
RegisterTable<Share> SharesTable()
{
    // The delete is composed of two layers: DeleteThenTell builds the steps and Confirmed puts the
    // question in front of them. Using DeleteShare directly would delete without asking.
    return {
        .look = {.title = "Shares",
                 .listName = "shareList",
                 .loadingTitle = "Loading Shares",
                 .emptyText = "No shares found",
                 .searchPlaceholder = "Search by IdNo/Member...",
                 .addText = "Add Share",
                 .statementButton = true,
                 .lineButtons = {Edit, Delete, More}},
        .columns = ContributionColumns<ShareTag>(),
        .fetchPage = store::TryReadPage<Share>, // GetSharesPaginated
        .count = store::TryCount<Share>,        // CountShares
        .search = SearchShares,
        .add = [](QWidget* w, Reload r) { showSharesForm(w, std::nullopt, std::move(r)); },
        .exportCsv = ExportSharesToCSV,
        .statement = showStatementDialog,
        .edit = [](QWidget* w, const Share& share, Reload r) { showSharesForm(w, share, std::move(r)); },
        .remove = Confirmed<Share>("Delete Share", "Are you sure you want to delete this share?",
                                   DeleteThenTell<Share>(DeleteShare, "Share deleted successfully!")),
        .more = showMoreShareDetails,
    };
}

// Mirrors SharesTable for the other contribution type, down to the shared columns. A change in
// behaviour meant for both has to be made in both functions; only the columns are kept in one
// place.
RegisterTable<Saving> SavingsTable()
{
    // The form tells a new saving from an existing one by its optional argument: the add action
    // passes std::nullopt, the edit action the record of the line.
    return {
        .look = {.title = "Savings",
                 .listName = "savingList",
                 .loadingTitle = "Loading Savings",
                 .emptyText = "No savings found",
                 .searchPlaceholder = "Search by IdNo/Member...",
                 .addText = "Add Saving",
                 .statementButton = true,
                 .lineButtons = {Edit, Delete, More}},
        .columns = ContributionColumns<SavingTag>(),
        .fetchPage = store::TryReadPage<Saving>, // GetSavingsPaginated
        .count = store::TryCount<Saving>,        // CountSavings
        .search = SearchSavings,
        .add = [](QWidget* w, Reload r) { showSavingsForm(w, std::nullopt, std::move(r)); },
        .exportCsv = ExportSavingsToCSV,
        .statement = showSavingsStatementDialog,
        .edit = [](QWidget* w, const Saving& saving, Reload r) { showSavingsForm(w, saving, std::move(r)); },
        .remove = Confirmed<Saving>("Delete Saving", "Are you sure you want to delete this saving?",
                                    DeleteThenTell<Saving>(DeleteSaving, "Saving deleted successfully!")),
        .more = showMoreSavingDetails,
    };
}

// Has its own column list because a salary line shows the employer, which the shared contribution
// columns do not have.
RegisterTable<Salary> SalaryTable()
{
    // Reload is moved into the form, which calls for it after the lambda has ended; the lambda has
    // no further use for it.
    return {
        .look = {.title = "Salary",
                 .listName = "salaryList",
                 .loadingTitle = "Loading Salaries",
                 .emptyText = "No salaries found",
                 .searchPlaceholder = "Search by IdNo/Member...",
                 .addText = "Add Salary",
                 .statementButton = true,
                 .lineButtons = {Edit, Delete, More}},
        .columns = {{"Member", [](const Salary& r) { return r.Member; }, true, 3},
                    {"A/c", [](const Salary& r) { return r.AccountNumber; }},
                    {"Employer", [](const Salary& r) { return r.Employer; }, true, 3},
                    {"Amount", [](const Salary& r) { return Amount(r.Amount); }},
                    {"Date", [](const Salary& r) { return FormatDate(r.DateOfPayment); }}},
        .fetchPage = store::TryReadPage<Salary>, // GetSalaryPaginated
        .count = store::TryCount<Salary>,        // CountSalary
        .search = SearchSalary,
        .add = [](QWidget* w, Reload r) { showSalariesForm(w, std::nullopt, std::move(r)); },
        .exportCsv = ExportSalariesToCSV,
        .statement = showSalaryStatementDialog,
        .edit = [](QWidget* w, const Salary& salary, Reload r) { showSalariesForm(w, salary, std::move(r)); },
        .remove = Confirmed<Salary>("Delete Salary", "Are you sure you want to delete this salary?",
                                    DeleteThenTell<Salary>(DeleteSalary, "Salary deleted successfully!")),
        .more = showMoreSalaryDetails,
    };
}

// The same pattern as the salaries, with the business name and form of payment among the columns.
RegisterTable<Business> BusinessTable()
{
    // The page and count readers are instantiated for the same record type, so that the number of
    // pages matches the records being paged. Keep the two in step if the type ever changes.
    return {
        .look = {.title = "Business",
                 .listName = "businessList",
                 .loadingTitle = "Loading Records",
                 .emptyText = "No Records found",
                 .searchPlaceholder = "Search by business name/AC",
                 .addText = "Add Record",
                 .statementButton = true,
                 .lineButtons = {Edit, Delete, More}},
        .columns = {{"Member", [](const Business& r) { return r.Member; }, true, 3},
                    {"Business", [](const Business& r) { return r.BusinessName; }, true, 3},
                    {"Amount", [](const Business& r) { return Amount(r.Amount); }},
                    {"Fop", [](const Business& r) { return r.FormOfPayment; }},
                    {"Date", [](const Business& r) { return FormatDate(r.DateOfPayment); }}},
        .fetchPage = store::TryReadPage<Business>, // GetBusinessPaginated
        .count = store::TryCount<Business>,        // CountBusiness
        .search = SearchBusiness,
        .add = [](QWidget* w, Reload r) { showBusinessRecordsForm(w, std::nullopt, std::move(r)); },
        .exportCsv = ExportBusinessRecordsToCSV,
        .statement = showBusinessStatementDialog,
        .edit = [](QWidget* w, const Business& record, Reload r) { showBusinessRecordsForm(w, record, std::move(r)); },
        .remove = Confirmed<Business>("Delete Business", "Are you sure you want to delete record?",
                                      DeleteThenTell<Business>(DeleteBusiness, "Record deleted successfully!")),
        .more = showMoreBusinessDetails,
    };
}

// No statement action is given, and the look leaves the statement button at its default
// accordingly.
RegisterTable<LoanApplication> LoanApplicationsTable()
{
    using R = LoanApplication;
    // Amount and Balance are separate fields of the record and are shown as stored; nothing is
    // calculated here.
    return {
        .look = {.title = "Loan Applications",
                 .listName = "loanApplicationsList",
                 .loadingTitle = "Loading Applications",
                 .emptyText = "No items found",
                 .searchPlaceholder = "Search by Member/ac no/ID no",
                 .addText = "Add Application",
                 .lineButtons = {Edit, Delete, More}},
        .columns = {{"Member", [](const R& r) { return r.Member; }, true, 3},
                    {"Amount", [](const R& r) { return Amount(r.Amount); }},
                    {"Purpose", [](const R& r) { return r.Purpose; }, true, 3},
                    {"Status", [](const R& r) { return r.Status; }},
                    {"Balance", [](const R& r) { return Amount(r.Balance); }}},
        .fetchPage = store::TryReadPage<R>, // GetLoanApplicationsPaginated
        .count = store::TryCount<R>,        // CountLoanApplication
        .search = SearchLoanApplication,
        .add = [](QWidget* w, Reload r) { showLoanApplicationsForm(w, std::nullopt, std::move(r)); },
        .exportCsv = ExportLoanApplicationsToCSV,
        .edit = [](QWidget* w, const R& application, Reload r) {
            // The application is passed by reference and reload is moved, because this lambda has
            // its own copy of the callback.
            showLoanApplicationsForm(w, application, std::move(r));
        },
        .remove = Confirmed<R>("Delete Application", "Are you sure you want to delete this item?",
                               DeleteThenTell<R>(DeleteLoanApplication, "Application deleted successfully!")),
        .more = showMoreLoanApplicationDetails,
    };
}

// Differs from the other registers in its delete, which needs the whole repayment and not just its
// ID, so DeleteThenTell does not fit.
RegisterTable<LoanRepayment> LoanRepaymentsTable()
{
    using R = LoanRepayment;
    // As with the applications, there is neither a statement button nor a statement action.
    return {
        .look = {.title = "Loan Repayments",
                 .listName = "loanRepaymentsList",
                 .loadingTitle = "Loading Repayments",
                 .emptyText = "No items found",
                 .searchPlaceholder = "Search by Member/ac no/ID no",
                 .addText = "Add Repayment",
                 .lineButtons = {Edit, Delete, More}},
        .columns = {{"Member", [](const R& r) { return r.Member; }, true, 3},
                    {"FOP", [](const R& r) { return r.FormOfPayment; }},
                    {"Amount", [](const R& r) { return Amount(r.Amount); }},
                    {"Date Of Payment", [](const R& r) { return FormatDate(r.CreatedAt); }}},
        .fetchPage = store::TryReadPage<R>, // GetLoanRepaymentsPaginated
        .count = store::TryCount<R>,        // CountLoanRepayment
        .search = SearchLoanRepayment,
        .add = [](QWidget* w, Reload r) { showLoanRepaymentsForm(w, std::nullopt, std::move(r)); },
        .exportCsv = ExportLoanRepaymentsToCSV,
        .edit = [](QWidget* w, const R& repayment, Reload r) {
            // Passing the repayment puts the form in edit mode; the add action above passes
            // std::nullopt instead.
            showLoanRepaymentsForm(w, repayment, std::move(r));
        },
        // DeleteLoanRepayments tells the outcome itself; the list is reloaded either way.
        .remove = Confirmed<R>("Delete Repayment", "Are you sure you want to delete this item?",
                               [](QWidget* window, const R& repayment, const Reload& reload) {
                                   (void)DeleteLoanRepayments(repayment, window);
                                   // Runs without looking at the result, so the list is read again
                                   // after a failure too, as in the other deletes.
                                   reload();
                               }),
        .more = showMoreLoanRepaymentDetails,
    };
}

// A list for reading only: there are no add, edit, remove or more actions and no line buttons, so
// entries can be searched, paged and exported but not changed from here.
RegisterTable<Log> LogsTable()
{
    // The page size is set to 30 lines here, so with 65 entries there are three pages, the last
    // with 5.
    return {
        .look = {.title = "Logs",
                 .listName = "logList",
                 .pageSize = 30,
                 .loadingTitle = "Loading Logs",
                 .emptyText = "No results found",
                 .searchPlaceholder = "Search By user/status"},
        .columns = {{"Title", [](const Log& r) { return r.Title; }, false},
                    {"Status", [](const Log& r) { return r.Status; }, false, 1},
                    {"User", [](const Log& r) { return r.User; }, false},
                    {"Action", [](const Log& r) { return r.Action; }, true, 3},
                    {"Timestamp", [](const Log& r) { return FormatTimestamp(r.CreatedAt); }, false}},
        .fetchPage = store::TryReadPage<Log>, // GetLogsPaginated
        .count = store::TryCount<Log>,        // CountLogs
        .search = SearchLogs,
        .exportCsv = ExportLogsToCSV,
    };
}

// The add and edit forms already have the parameters the table expects and are named directly,
// without a lambda. There is no details action, so More is missing from the line buttons.
RegisterTable<User> UsersTable()
{
    // With 5 lines to a page, 12 users take three pages. The columns leave out the password.
    return {
        .look = {.title = "Users",
                 .listName = "userList",
                 .pageSize = 5,
                 .loadingTitle = "Loading Users",
                 .emptyText = "No results found",
                 .searchPlaceholder = "Search By name...",
                 .addText = "Add User",
                 .lineButtons = {Edit, Delete}},
        .columns = {{"Name", [](const User& r) { return r.FullName; }, false, 3},
                    {"Username", [](const User& r) { return r.Username; }, false},
                    {"Role", [](const User& r) { return r.Role; }, false},
                    {"Phone", [](const User& r) { return r.Phone; }, false}},
        .fetchPage = store::TryReadPage<User>, // GetUsersPaginated
        .count = store::TryCount<User>,        // CountUsers
        .search = SearchUsers,
        .add = showAddUserForm,
        .exportCsv = ExportUsersToCSV,
        .edit = showEditUserForm,
        // Here the dialog comes first, then the reload.
        .remove = Confirmed<User>("Delete User", "Are you sure you want to delete user?",
                                  [](QWidget* window, const User& user, const Reload& reload) {
                                      // On failure the error is shown, the list is read again and
                                      // the success message below is skipped.
                                      if (auto removed = DeleteUser(user.ID, window); !removed) {
                                          ShowDeleteError(window, removed.error());
                                          reload();
                                          return;
                                      }
                                      dialogs::ShowInformation(window, "Success", "User deleted successfully!");
                                      reload();
                                  }),
    };
}

// The organisation's own details, handled as a list that normally holds one record. The add button
// is offered only while the list is empty, and a Logo button takes the place of More.
RegisterTable<ParametersRecord> ParametersTable()
{
    using R = ParametersRecord;
    // There is no count or search function, which fits the missing pager and search text. The
    // fetch function ignores the page and limit it is given and returns all records at once.
    return {
        .look = {.title = "Parameters",
                 .listName = "parametersList",
                 .loadingTitle = "Loading Details",
                 .emptyText = "No Bank details found",
                 .addText = "Add Parameter",
                 .exportButton = false,
                 .pager = false,
                 .addOnlyWhenEmpty = true,
                 .lineButtons = {Edit, Delete, Logo}},
        .columns = {{"Name", [](const R& r) { return r.Name; }, true, 3},
                    {"Email", [](const R& r) { return r.Email; }, true, 3},
                    {"Phone", [](const R& r) { return r.Phone; }},
                    {"Motto", [](const R& r) { return r.Motto; }, true, 3},
                    {"Address", [](const R& r) { return r.Address; }}},
        // GetParameters: every record, no paging.
        .fetchPage = [](std::int64_t, std::int64_t) { return store::TryReadAll<R>(); },
        .add = [](QWidget* window, Reload reload) { showParametersForm(window, std::nullopt, std::move(reload)); },
        .edit = [](QWidget* window, const R& details,
                   Reload reload) { showParametersForm(window, details, std::move(reload)); },
        .remove = Confirmed<R>("Delete Parameter", "Are you sure you want to delete?",
                               [](QWidget* window, const R& details, const Reload& reload) {
                                   // DeleteParameters takes no window, so it cannot be passed to
                                   // DeleteThenTell, and the logo file needs a step of its own as
                                   // well.
                                   if (auto removed = DeleteParameters(details.ID); !removed) {
                                       ShowDeleteError(window, removed.error());
                                       reload();
                                       return;
                                   }
                                   // The logo file is removed only after its record is gone, so a
                                   // failed delete does not leave a record pointing to a missing
                                   // file. An empty path means no logo was set, and the result of
                                   // the removal is ignored.
                                   if (!details.Logo.empty())
                                       QFile::remove(QString::fromStdString(details.Logo));
                                   reload();
                                   dialogs::ShowInformation(window, "Success", "Details deleted successfully!");
                               }),
        .logo = showLogo,
    };
}

// The table is built anew on each call, so no state is shared between two openings of the screen.
// It is a temporary: whatever ListScreen needs later has to be moved or copied out of it.
QWidget* MembersView(QWidget* window)
{
    return ListScreen(window, MembersTable());
}

QWidget* SharesView(QWidget* window)
{
    return ListScreen(window, SharesTable());
}

QWidget* SavingsView(QWidget* window)
{
    return ListScreen(window, SavingsTable());
}

QWidget* SalaryView(QWidget* window)
{
    return ListScreen(window, SalaryTable());
}

QWidget* BusinessView(QWidget* window)
{
    return ListScreen(window, BusinessTable());
}

QWidget* LoanApplicationsView(QWidget* window)
{
    return ListScreen(window, LoanApplicationsTable());
}

QWidget* LoanRepaymentsView(QWidget* window)
{
    return ListScreen(window, LoanRepaymentsTable());
}

QWidget* LogsView(QWidget* window)
{
    return ListScreen(window, LogsTable());
}

QWidget* UsersView(QWidget* window)
{
    return ListScreen(window, UsersTable());
}

// A function, although the record type has the same name; inside this file the record is therefore
// written as ParametersRecord.
QWidget* Parameters(QWidget* window)
{
    return ListScreen(window, ParametersTable());
}

} // namespace kivora
