#include "views/statements.h"

#include "helpers/generateBusinessStatement.h"
#include "helpers/generateSalaryStatement.h"
#include "helpers/generateSavingsStatement.h"
#include "helpers/generateSharesStatement.h"
#include "utils/store.h"
#include "views/async.h"
#include "views/dialogs.h"
#include "views/formParts.h"

#include <QComboBox>
#include <QWidget>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kivora {
namespace {

// What sets the four statement dialogs apart.
template <class R> struct StatementRequest
{
    QString title;
    std::vector<R> (*all)(Window);
    QString noRecordsTitle;
    QString noRecordsMessage;
    void (*generate)(Window, const std::vector<R>&, const ObjectId&);
};

// Every record of the kind, and the members, to tell two members of one name apart.
template <class R> struct StatementSources
{
    std::vector<R> records;
    std::map<ObjectId, Member> members;
};

// The member chooser over every record of the kind, read before it opens.
template <class R>
void ShowStatementChooser(QWidget* window, const StatementRequest<R>& request, const StatementSources<R>& sources)
{
    // One choice per member (per member id), named as in the member's first record in database order
    // and told apart by the member's account and ID number. The choice is bound to the id.
    std::set<ObjectId> seen;
    std::vector<std::pair<std::string, std::string>> choices; // text (UTF-8), member id (hex)
    for (const R& record : sources.records) {
        if (!seen.insert(record.MemberId).second)
            continue;
        std::string account = record.AccountNumber;
        std::string idNumber;
        if constexpr (requires { record.IdNumber; })
            idNumber = record.IdNumber;
        if (const auto member = sources.members.find(record.MemberId); member != sources.members.end()) {
            account = member->second.Account.AccountNumber;
            idNumber = member->second.Personal.IdNumber;
        }
        choices.emplace_back(form::MemberChoiceText(record.Member, account, idNumber).toStdString(),
                             record.MemberId.Hex());
    }
    std::sort(choices.begin(), choices.end()); // byte order: "Zawadi" before "amina"

    std::vector<form::ChoiceEntry> entries;
    for (const auto& [text, id] : choices)
        entries.push_back({QString::fromStdString(text), QString::fromStdString(id)});
    QComboBox* chooser = form::NewSearchChooser(QStringLiteral("member"), entries);

    const form::Form content = form::NewForm();
    form::AddRow(content, QStringLiteral("Member"), chooser);

    dialogs::ShowCustomConfirm(
        window, request.title, QStringLiteral("Generate"), QStringLiteral("Cancel"), content.widget,
        [window, request, chooser](bool generate) {
            if (!generate)
                return;
            form::SettleTyping(chooser);
            if (chooser->currentIndex() < 0) {
                dialogs::ShowInformation(window, QStringLiteral("Missing Selection"),
                                         QStringLiteral("Please select a member"));
                return;
            }
            const ObjectId memberID =
                ObjectId::FromHex(form::ChosenKey(chooser).toStdString()).value_or(ObjectId{});
            // The member's records are read and the statement written on a background task; both report
            // through the core's seam, which shows its dialogs on the event thread. Nothing waits for
            // it, so several statements may be written at once.
            (void)QtConcurrent::run(BackgroundPool(), [window, generate = request.generate, memberID,
                                                       title = request.noRecordsTitle.toStdString(),
                                                       message = request.noRecordsMessage.toStdString()] {
                // A failed read is its error alone, not also "nothing found".
                Result<std::vector<R>> records = store::TryFindByMember<R>(memberID);
                if (!records)
                    return ShowError(window, records.error().message);
                if (records->empty())
                    return ShowInformation(window, title, message);
                generate(window, *records, memberID);
            });
        });
}

// Every record of the kind is read off the event thread; the chooser opens once they are in, as long
// as the window is still there.
template <class R> void ShowStatementDialog(QWidget* window, const StatementRequest<R>& request)
{
    RunThenCallback(
        window,
        [all = request.all, window] {
            StatementSources<R> sources;
            sources.records = all(window);
            if (!sources.records.empty())
                for (Member& member : GetAllMembers(window))
                    sources.members.emplace(member.ID, std::move(member));
            return sources;
        },
        [window, request](const StatementSources<R>& sources) { ShowStatementChooser(window, request, sources); });
}

} // namespace

void showStatementDialog(QWidget* window)
{
    ShowStatementDialog<Share>(window,
                               {"Generate Shares Statement", &GetAllShares, "Shares Statement",
                                "No shares found for this member", &GenerateSharesStatementPDF});
}

void showSavingsStatementDialog(QWidget* window)
{
    ShowStatementDialog<Saving>(window,
                                {"Generate Savings Statement", &GetAllSavings, "Savings Statement",
                                 "No savings found for this member", &GenerateSavingsStatementPDF});
}

void showSalaryStatementDialog(QWidget* window)
{
    ShowStatementDialog<Salary>(window,
                                {"Generate Salary Statement", &GetAllSalary, "Salary Statement",
                                 "No salaries found for this member", &GenerateSalaryStatementPDF});
}

void showBusinessStatementDialog(QWidget* window)
{
    ShowStatementDialog<Business>(window, {"Generate Business Statement", &GetAllBusiness,
                                           "Business Statement", "No records found for this member",
                                           &GenerateBusinessStatementPDF});
}

} // namespace kivora
