#include "views/loanApplication.h"

#include "models/datetime.h"
#include "models/options.h"
#include "utils/store.h"
#include "views/dialogs.h"
#include "views/formParts.h"
#include "views/async.h"
#include "views/guarantorFigures.h"

#include <QAbstractTableModel>
#include <QKeyEvent>
#include <QTableView>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <map>
#include <memory>

namespace kivora {
namespace {

using form::BoldLabel;

// Shown before the name of a marked guarantor.
const QString& Mark()
{
    static const QString mark = QStringLiteral("\u2714 ");
    return mark;
}

struct guarantorItem
{
    std::string Name;
    ObjectId ID;
    std::string AccountNumber;
};

class GuarantorListModel;

// Everything one open form works on; it lives as long as the form's widgets.
struct ApplicationForm
{
    QWidget* window = nullptr;
    bool editing = false;
    LoanApplication record;
    LoanApplication original; // what an update is measured against: the copy opened, then what was saved last
    std::function<void()> onSubmit;

    std::vector<Member> members;
    std::vector<guarantorItem> allGuarantors;      // members holding shares, in member order; never changed
    std::vector<guarantorItem> filteredGuarantors; // the ones the search lets through
    // Keyed by member id: a mark outlives any search that hides its row, and two members of one
    // name are marked apart.
    std::map<ObjectId, guarantorItem> selectedGuarantors;
    std::map<ObjectId, Exposure> exposure; // of every candidate, once read

    form::MemberChooser member;
    QLineEdit* idNumber = nullptr;
    QLineEdit* accountNumber = nullptr;
    QComboBox* status = nullptr;
    QLineEdit* purpose = nullptr;
    QLineEdit* amount = nullptr;
    QLineEdit* search = nullptr;
    GuarantorListModel* guarantorList = nullptr;
};

// The candidates on show, one row each, keyed by member id: the name (with a check mark when the
// member is marked) and the account number that tells two members of one name apart. Further
// columns go in the enum and in Cell.
class GuarantorListModel : public QAbstractTableModel
{
public:
    enum Column { Name, AccountNumber, ColumnCount };

    GuarantorListModel(std::shared_ptr<ApplicationForm> state, QObject* parent)
        : QAbstractTableModel(parent), state_(std::move(state))
    {
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(state_->filteredGuarantors.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const guarantorItem& item = state_->filteredGuarantors[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole)
            return Cell(item, index.column());
        // The figures, their tool tip and the warning colour belong to the name.
        if (index.column() == Name)
            if (QVariant figures = ExposureData(state_->exposure, item.ID, role); figures.isValid())
                return figures;
        if (role == Qt::ToolTipRole)
            return Cell(item, index.column()).toString().toHtmlEscaped();
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        switch (section) {
        case Name:
            return QStringLiteral("Full Name");
        case AccountNumber:
            return QStringLiteral("Account No");
        default:
            return {};
        }
    }

    // The member id of a row, for the marks.
    const guarantorItem& Item(int row) const { return state_->filteredGuarantors[static_cast<std::size_t>(row)]; }

    // Marks changed: redraw the rows in place, keeping the scroll position.
    void Refresh()
    {
        if (rowCount() > 0)
            // The marks, and the figures once they are in.
            emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }

    // The search changed: swap in the new candidate list. The text is looked for in the name and
    // the account number, ignoring case.
    void Filter(const QString& text)
    {
        beginResetModel();
        const QString needle = text.toLower();
        state_->filteredGuarantors.clear();
        for (const guarantorItem& item : state_->allGuarantors)
            if (QString::fromStdString(item.Name).toLower().contains(needle) ||
                QString::fromStdString(item.AccountNumber).toLower().contains(needle))
                state_->filteredGuarantors.push_back(item);
        endResetModel();
    }

private:
    QVariant Cell(const guarantorItem& item, int column) const
    {
        switch (column) {
        case Name: {
            const QString name = QString::fromStdString(item.Name);
            return state_->selectedGuarantors.contains(item.ID) ? Mark() + name : name;
        }
        case AccountNumber:
            return QString::fromStdString(item.AccountNumber);
        default:
            return {};
        }
    }

private:
    std::shared_ptr<ApplicationForm> state_;
};

// Members whose shares total is above 0, in member order, from one aggregation over all of them.
std::vector<guarantorItem> GuarantorCandidates(QWidget* window, const std::vector<Member>& members)
{
    std::vector<ObjectId> ids;
    ids.reserve(members.size());
    for (const Member& m : members)
        ids.push_back(m.ID);
    auto totals = TotalsByMembers(CollectionOf<Share>::name, ids);
    if (!totals) {
        // Offering nobody is safer than offering members whose shares are unknown.
        form::Fail(window, totals.error().message);
        return {};
    }
    std::vector<guarantorItem> candidates;
    for (const Member& m : members)
        if (auto it = totals->find(m.ID); it != totals->end() && it->second > 0)
            candidates.push_back({m.Personal.FullName, m.ID, m.Account.AccountNumber});
    return candidates;
}

// Hands Space and Enter on the guarantor list to `toggle` and keeps them from the dialog.
class GuarantorKeys : public QObject
{
public:
    GuarantorKeys(QObject* parent, std::function<void()> toggle) : QObject(parent), toggle_(std::move(toggle)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Coming in from the keyboard, the first row is the current one.
        if (auto* view = qobject_cast<QAbstractItemView*>(watched); view && event->type() == QEvent::FocusIn &&
                                                                     !view->currentIndex().isValid() &&
                                                                     view->model()->rowCount() > 0)
            view->setCurrentIndex(view->model()->index(0, 0));
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        toggle_();
        return true;
    }

private:
    std::function<void()> toggle_;
};

void ToggleGuarantor(ApplicationForm& f, int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= f.filteredGuarantors.size())
        return;
    const guarantorItem candidate = f.filteredGuarantors[static_cast<std::size_t>(row)];
    // The same member, not merely the same name.
    if (const auto applicant = form::ReadMemberId(f.member.idField); applicant && *applicant == candidate.ID) {
        form::Inform(f.window, "Guarantors", "Member cannot guarantee their own loan");
        return;
    }
    if (!f.selectedGuarantors.erase(candidate.ID))
        f.selectedGuarantors.emplace(candidate.ID, candidate);
    f.guarantorList->Refresh();
}

std::vector<Guarantors> GuarantorEntries(const std::map<ObjectId, guarantorItem>& selected)
{
    std::vector<Guarantors> entries;
    entries.reserve(selected.size());
    for (const auto& [id, item] : selected)
        entries.push_back({item.ID, item.Name});
    return entries;
}

void Submit(ApplicationForm& f)
{
    LoanApplication& r = f.record;
    r.Member = f.member.ChosenName();
    r.IdNumber = form::TextOf(f.idNumber);
    r.Status = form::ChosenText(f.status);
    r.AccountNumber = form::TextOf(f.accountNumber);
    r.Purpose = form::TextOf(f.purpose);

    if (auto id = form::ReadMemberId(f.member.idField)) {
        r.MemberId = *id;
    } else {
        form::Fail(f.window, id.error());
        r.MemberId = ObjectId{};
    }

    const std::string amountText = form::TextOf(f.amount);
    r.Amount = ParseAmount(amountText);
    if (!f.editing)
        r.Balance = r.Amount;
    const DateTime now = NowStamp();

    if (r.Member.empty() || amountText.empty()) {
        form::Inform(f.window, "Applications Register", "All details required");
        return;
    }

    if (f.editing) {
        // Guarantors already attached stay attached; the ones marked now join them.
        for (const Guarantors& g : r.Guarantors)
            if (!f.selectedGuarantors.contains(g.MemberId))
                f.selectedGuarantors[g.MemberId] = guarantorItem{g.Name, g.MemberId, {}};
        r.Guarantors = GuarantorEntries(f.selectedGuarantors);
        f.guarantorList->Refresh();

        const std::optional<double> checked = form::CheckedAmount(f.window, "Applications Register", amountText);
        if (!checked)
            return;
        r.Amount = *checked;

        // Only what this form changed is written; the balance follows a changed amount by the difference,
        // measured in the database against the amount stored now, so repayments recorded meanwhile stay
        // taken off.
        if (auto updated = UpdateLoanApplication(f.original, r); !updated) {
            form::Inform(f.window, "Applications Update", "Cannot Update Application: " + updated.error().message);
            return;
        }
        f.original = r;
        form::Inform(f.window, "Applications Update", "Application is updated");
    } else {
        r.ID = ObjectId::New();
        r.CreatedAt = now;
        if (f.selectedGuarantors.size() < 2) {
            form::Inform(f.window, "Applications Register", "Select at least TWO guarantors");
            return;
        }
        r.Guarantors = GuarantorEntries(f.selectedGuarantors);
        const std::optional<double> checked = form::CheckedAmount(f.window, "Applications Register", amountText);
        if (!checked)
            return;
        r.Amount = *checked;
        r.Balance = r.Amount;
        if (auto added = AddLoanApplication(r); !added) {
            form::Inform(f.window, "Applications Register", "Cannot Add Application: " + added.error().message);
            return;
        }
        form::Inform(f.window, "Applications Registration", "Application is added");
    }

    if (f.onSubmit)
        f.onSubmit();
}

// A bold caption beside its value, as one cell of the details grid.
QWidget* IdentityCell(const QString& caption, const std::string& value)
{
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(BoldLabel(caption));
    auto* valueLabel = new QLabel(QString::fromStdString(value));
    valueLabel->setTextFormat(Qt::PlainText);
    valueLabel->setObjectName(QStringLiteral("detailValue"));
    row->addWidget(valueLabel);
    row->addStretch(1);
    return cell;
}

} // namespace

void showLoanApplicationsForm(QWidget* window, std::optional<LoanApplication> existing, std::function<void()> onSubmit)
{
    auto state = std::make_shared<ApplicationForm>();
    ApplicationForm& f = *state;
    f.window = window;
    f.editing = existing.has_value();
    f.record = existing.value_or(LoanApplication{});
    f.original = f.record;
    f.members = GetAllMembers(window);

    const form::Form shell = form::NewForm();
    f.onSubmit = form::AfterSave(shell.widget, std::move(onSubmit));
    f.idNumber = form::NewReadOnlyField("idNumber");
    f.accountNumber = form::NewReadOnlyField("accountNumber");
    f.member = form::NewMemberChooser(shell, f.members, [state](const Member& m) {
        state->idNumber->setText(QString::fromStdString(m.Personal.IdNumber));
        state->accountNumber->setText(QString::fromStdString(m.Account.AccountNumber));
    });
    // Shows the member's details as they are now, not as stored on the application.
    f.member.Select(f.record.MemberId);

    f.status = form::NewOptionChooser(options::LoanStatus, "status");
    form::SelectIfOffered(f.status, f.record.Status);
    f.purpose = form::NewTextField("purpose", "Pay Fees", f.record.Purpose);
    f.amount = form::NewTextField("amount", "20000", FormatAmount(f.record.Amount));

    f.allGuarantors = GuarantorCandidates(window, f.members);
    f.filteredGuarantors = f.allGuarantors;

    auto* guarantors = new QWidget;
    auto* guarantorsBox = new QVBoxLayout(guarantors);
    guarantorsBox->setContentsMargins(0, 0, 0, 0);
    f.search = form::NewTextField("guarantorSearch", "Search guarantor by name", "");
    guarantorsBox->addWidget(f.search);
    auto* list = new QTableView;
    list->setObjectName("guarantorList");
    list->setMinimumHeight(180);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setShowGrid(false);
    list->setWordWrap(false);
    list->setTabKeyNavigation(false); // Tab leaves the list for the next field
    list->verticalHeader()->hide();
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 8);
    list->horizontalHeader()->setHighlightSections(false);
    list->horizontalHeader()->setStretchLastSection(false);
    f.guarantorList = new GuarantorListModel(state, list);
    list->setModel(f.guarantorList);
    list->horizontalHeader()->setSectionResizeMode(GuarantorListModel::Name, QHeaderView::Stretch);
    list->horizontalHeader()->setSectionResizeMode(GuarantorListModel::AccountNumber, QHeaderView::ResizeToContents);
    list->setItemDelegateForColumn(GuarantorListModel::Name, NewGuarantorFiguresDelegate(list));
    guarantorsBox->addWidget(list);

    // What each candidate already stands behind, read in the background and drawn beside the name.
    std::vector<ObjectId> candidateIds;
    for (const guarantorItem& item : f.allGuarantors)
        candidateIds.push_back(item.ID);
    RunThenCallback(
        list, [candidateIds] { return ReadGuarantorExposure(candidateIds); },
        [state, list](Result<std::map<ObjectId, Exposure>> exposure) {
            if (!exposure)
                return; // the list still works without its figures
            state->exposure = std::move(*exposure);
            state->guarantorList->Refresh();
            list->resizeRowsToContents(); // rows grow a line for the figures
        });

    QObject::connect(f.search, &QLineEdit::textChanged, f.guarantorList,
                     [model = f.guarantorList](const QString& text) { model->Filter(text); });
    QObject::connect(list, &QTableView::clicked, list,
                     [state](const QModelIndex& index) { ToggleGuarantor(*state, index.row()); });
    // Space or Enter marks and unmarks the current row, as a click does.
    list->installEventFilter(new GuarantorKeys(list, [state, list] {
        if (list->currentIndex().isValid())
            ToggleGuarantor(*state, list->currentIndex().row());
    }));

    form::AddRow(shell, "Member", f.member.box);
    form::AddRow(shell, "ID No.", f.idNumber);
    form::AddRow(shell, "A/c", f.accountNumber);
    form::AddRow(shell, "Status", f.status);
    form::AddRow(shell, "Purpose", f.purpose);
    form::AddRow(shell, "Amount", f.amount);
    form::AddRow(shell, "Guarantors", guarantors);
    form::SetSubmit(shell, [state] { Submit(*state); });
    form::KeyboardForm(form::ShowFormDialog(window, "Applications Form", shell), f.member.box,
                       [state] { Submit(*state); });
}

QWidget* buildGuarantorsView(QWidget* window, const std::vector<Guarantors>& guarantors)
{
    if (guarantors.empty()) {
        auto* none = new QLabel(QStringLiteral("No guarantors attached"));
        none->setObjectName("noGuarantors");
        return none;
    }

    // Looked up once as the view is built: current whenever the dialog opens, without a query per repaint.
    std::vector<Member> members;
    std::vector<ObjectId> ids;
    for (const Guarantors& g : guarantors) {
        members.push_back(GetMemberByID(g.MemberId, window)); // a deleted member: error shown, empty member
        ids.push_back(members.back().ID);
    }
    const auto totalsOf = [window, &ids](std::string_view collection) {
        auto totals = TotalsByMembers(collection, ids);
        if (!totals) {
            form::Fail(window, totals.error().message);
            return std::map<ObjectId, double>{};
        }
        return *totals;
    };
    const auto savings = totalsOf(CollectionOf<Saving>::name);
    const auto shares = totalsOf(CollectionOf<Share>::name);
    const auto totalText = [](const std::map<ObjectId, double>& totals, const ObjectId& id) {
        const auto it = totals.find(id);
        return QString::fromStdString(FormatAmount2(it == totals.end() ? 0.0 : it->second));
    };

    auto* table = new QTableWidget(static_cast<int>(guarantors.size()) + 1, 5);
    table->setObjectName("guarantorsTable");
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setMinimumHeight(200);
    const int widths[] = {40, 200, 100, 100, 100};
    int totalWidth = 0;
    for (int c = 0; c < 5; ++c) {
        table->setColumnWidth(c, widths[c]);
        totalWidth += widths[c];
    }
    table->setMinimumWidth(totalWidth + 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width());

    const auto put = [table](int row, int column, const QString& text, bool bold) {
        auto* item = new QTableWidgetItem(text);
        if (bold) {
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
        }
        table->setItem(row, column, item);
    };
    const QString headers[] = {"#", "Full Name", "Account No", "Savings", "Shares"};
    for (int c = 0; c < 5; ++c)
        put(0, c, headers[c], true);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        const Member& m = members[i];
        put(row, 0, QString::number(row), false);
        put(row, 1, QString::fromStdString(m.Personal.FullName), false);
        put(row, 2, QString::fromStdString(m.Account.AccountNumber), false);
        put(row, 3, totalText(savings, m.ID), false);
        put(row, 4, totalText(shares, m.ID), false);
    }

    auto* view = new QWidget;
    auto* box = new QVBoxLayout(view);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(BoldLabel(QStringLiteral("Guarantors")));
    box->addWidget(table);
    return view;
}

void showMoreLoanApplicationDetails(QWidget* window, const LoanApplication& existing)
{
    auto* content = new QWidget;
    auto* box = new QVBoxLayout(content);
    auto* cells = new QGridLayout;
    cells->addWidget(IdentityCell("Account Number:", existing.AccountNumber), 0, 0);
    cells->addWidget(IdentityCell("Identification No:", existing.IdNumber), 0, 1);
    box->addLayout(cells);
    box->addWidget(buildGuarantorsView(window, existing.Guarantors));
    if (!existing.Guarantors.empty())
        box->addWidget(buildGuarantorExposureView(window, existing.Guarantors));
    dialogs::ShowCustom(window, "More Details", "Cancel", content);
}

} // namespace kivora
