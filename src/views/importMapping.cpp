/*
 * Lets a clerk say which schedule column holds which value for one employer, and stores the
 * answer. The dialog starts from the current mapping if there is one, and a single `read` lambda
 * turns its boxes back into a mapping, both for the live notice and for saving. The caller hears
 * of the mapping only after it has been stored.
 */
#include "views/importMapping.h"

#include "views/dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace kivora {
namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Each entry carries its header as data, and "(none)" carries an empty string. The dialog reads
// that data and not the label, so an optional column left out is saved as an empty name.
QComboBox* HeaderChoice(const QString& name, const std::vector<std::string>& headers, bool optional,
                        const std::string& current)
{
    auto* box = new QComboBox;
    box->setObjectName(name);
    if (optional)
        box->addItem(QStringLiteral("(none)"), QString());
    for (const std::string& h : headers)
        box->addItem(Q(h), Q(h));
    // A remembered header that is missing from this schedule gives -1 and leaves the first entry
    // selected: "(none)" for an optional column, the first header for the member column.
    if (const int at = box->findData(Q(current)); !current.empty() && at >= 0)
        box->setCurrentIndex(at);
    return box;
}

} // namespace

void ShowMappingDialog(QWidget* window, const std::string& employer, const std::vector<std::string>& headers,
                       const std::optional<imports::CheckoffMapping>& current,
                       std::function<void(const imports::CheckoffMapping&)> onSaved)
{
    // Without a stored mapping a default one stands in, so a first mapping and a correction take
    // the same path below.
    const imports::CheckoffMapping was = current.value_or(imports::CheckoffMapping{});
    auto* content = new QWidget;
    auto* form = new QFormLayout(content);
    auto* member = HeaderChoice(QStringLiteral("memberColumn"), headers, false, was.memberColumn);
    auto* by = new QComboBox;
    by->setObjectName(QStringLiteral("memberBy"));
    by->addItems({QStringLiteral("Account number"), QStringLiteral("ID number")});
    by->setCurrentIndex(was.byIdNumber ? 1 : 0);
    auto* name = HeaderChoice(QStringLiteral("nameColumn"), headers, true, was.nameColumn);
    auto* shares = HeaderChoice(QStringLiteral("sharesColumn"), headers, true, was.sharesColumn);
    auto* savings = HeaderChoice(QStringLiteral("savingsColumn"), headers, true, was.savingsColumn);
    auto* repayment = HeaderChoice(QStringLiteral("repaymentColumn"), headers, true, was.repaymentColumn);
    auto* notice = new QLabel;
    notice->setObjectName(QStringLiteral("mappingNotice"));
    notice->setWordWrap(true);
    notice->setTextFormat(Qt::PlainText);
    form->addRow(QStringLiteral("Employer"), new QLabel(Q(employer)));
    form->addRow(QStringLiteral("Member column"), member);
    form->addRow(QStringLiteral("It holds the"), by);
    form->addRow(QStringLiteral("Name column"), name);
    form->addRow(QStringLiteral("Shares amount"), shares);
    form->addRow(QStringLiteral("Savings amount"), savings);
    form->addRow(QStringLiteral("Loan repayment amount"), repayment);
    form->addRow(notice);

    // Copies the widget pointers, not their contents, so each call sees the current choices. It
    // may only be called while the dialog's widgets exist.
    const auto read = [=] {
        imports::CheckoffMapping m;
        m.employer = employer;
        m.memberColumn = member->currentData().toString().toStdString();
        m.byIdNumber = by->currentIndex() == 1;
        m.nameColumn = name->currentData().toString().toStdString();
        m.sharesColumn = shares->currentData().toString().toStdString();
        m.savingsColumn = savings->currentData().toString().toStdString();
        m.repaymentColumn = repayment->currentData().toString().toStdString();
        return m;
    };
    const auto explain = [=] { notice->setText(Q(imports::MappingNotice(read()))); };
    // The notice concerns rows with both shares and savings, so only these two boxes refresh it.
    // Using `notice` as context ends the connections with the label.
    for (QComboBox* box : {shares, savings})
        QObject::connect(box, &QComboBox::currentIndexChanged, notice, explain);
    // The preselection was made before the connections, so the first text has to be set by hand.
    explain();

    dialogs::ShowCustomConfirm(window, QStringLiteral("Map Columns"), QStringLiteral("Save"), QStringLiteral("Cancel"),
                               content, [window, read, onSaved = std::move(onSaved)](bool save) {
                                   if (!save)
                                       return;
                                   // Taken once, so the mapping that is stored and the one passed
                                   // to `onSaved` are the same.
                                   const imports::CheckoffMapping m = read();
                                   if (auto saved = imports::SaveMapping(m); !saved) {
                                       dialogs::ShowInformation(window, QStringLiteral("Map Columns"),
                                                                Q(saved.error().message));
                                       return;
                                   }
                                   // Calling an empty `std::function` would throw, so a caller may
                                   // pass none.
                                   if (onSaved)
                                       onSaved(m);
                               });
}

} // namespace kivora
