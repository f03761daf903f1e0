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

// The member chooser over every record of the kind, read before it opens.
template <class R>
void ShowStatementChooser(QWidget* window, const StatementRequest<R>& request, const std::vector<R>& all)
{
    // One choice per member, named as in the member's first record in database order.
    std::set<std::string> seen;
    std::map<std::string, std::string> nameLabels; // choice text -> member id (hex)
    std::vector<std::string> displayNames;
    for (const R& record : all) {
        const std::string id = record.MemberId.Hex();
        if (!seen.insert(id).second)
            continue;
        nameLabels[record.Member] = id; // a later member of the same name takes the text over
        displayNames.push_back(record.Member);
    }
    std::sort(displayNames.begin(), displayNames.end()); // byte order: "Zawadi" before "amina"

    auto* chooser = new QComboBox;
    chooser->setObjectName(QStringLiteral("member"));
    chooser->setPlaceholderText(QStringLiteral("(Select one)"));
    for (const std::string& name : displayNames)
        chooser->addItem(QString::fromStdString(name));
    chooser->setCurrentIndex(-1);

    const form::Form content = form::NewForm();
    form::AddRow(content, QStringLiteral("Member"), chooser);

    dialogs::ShowCustomConfirm(
        window, request.title, QStringLiteral("Generate"), QStringLiteral("Cancel"), content.widget,
        [window, request, chooser, nameLabels = std::move(nameLabels)](bool generate) {
            if (!generate)
                return;
            if (chooser->currentIndex() < 0) {
                dialogs::ShowInformation(window, QStringLiteral("Missing Selection"),
                                         QStringLiteral("Please select a member"));
                return;
            }
            const auto label = nameLabels.find(chooser->currentText().toStdString());
            const ObjectId memberID =
                label == nameLabels.end() ? ObjectId{} : ObjectId::FromHex(label->second).value_or(ObjectId{});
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
        window, [all = request.all, window] { return all(window); },
        [window, request](const std::vector<R>& records) { ShowStatementChooser(window, request, records); });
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
