#include "views/loanApplication.h"

#include "models/datetime.h"
#include "models/options.h"
#include "utils/store.h"
#include "views/dialogs.h"
#include "views/formParts.h"
#include "views/async.h"
#include "views/guarantorFigures.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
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
};

class GuarantorListModel;

// Everything one open form works on; it lives as long as the form's widgets.
struct ApplicationForm
{
    QWidget* window = nullptr;
    bool editing = false;
    LoanApplication record;
    std::function<void()> onSubmit;

    std::vector<Member> members;
    std::vector<guarantorItem> allGuarantors;      // members holding shares, in member order; never changed
    std::vector<guarantorItem> filteredGuarantors; // the ones the search lets through
    // Keyed by name so a mark outlives any search that hides its row.
    std::map<std::string, guarantorItem> selectedGuarantors;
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

// The candidates on show, each with a check mark when it is one of the marked guarantors.
class GuarantorListModel : public QAbstractListModel
{
public:
    GuarantorListModel(std::shared_ptr<ApplicationForm> state, QObject* parent)
        : QAbstractListModel(parent), state_(std::move(state))
    {
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(state_->filteredGuarantors.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const guarantorItem& item = state_->filteredGuarantors[static_cast<std::size_t>(index.row())];
        if (role != Qt::DisplayRole)
            return ExposureData(state_->exposure, item.ID, role);
        const std::string& name = item.Name;
        const QString text = QString::fromStdString(name);
        return state_->selectedGuarantors.contains(name) ? Mark() + text : text;
    }

    // Marks changed: redraw the rows in place, keeping the scroll position.
    void Refresh()
    {
        if (rowCount() > 0)
            emit dataChanged(index(0), index(rowCount() - 1)); // the marks, and the figures once they are in
    }

    // The search changed: swap in the new candidate list.
    void Filter(const QString& text)
    {
        beginResetModel();
        const QString needle = text.toLower();
        state_->filteredGuarantors.clear();
        for (const guarantorItem& item : state_->allGuarantors)
            if (QString::fromStdString(item.Name).toLower().contains(needle))
                state_->filteredGuarantors.push_back(item);
        endResetModel();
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
            candidates.push_back({m.Personal.FullName, m.ID});
    return candidates;
}

void ToggleGuarantor(ApplicationForm& f, int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= f.filteredGuarantors.size())
        return;
    const guarantorItem candidate = f.filteredGuarantors[static_cast<std::size_t>(row)];
    if (candidate.Name == form::ChosenText(f.member.box)) {
        form::Inform(f.window, "Guarantors", "Member cannot guarantee their own loan");
        return;
    }
    if (!f.selectedGuarantors.erase(candidate.Name))
        f.selectedGuarantors.emplace(candidate.Name, candidate);
    f.guarantorList->Refresh();
}

std::vector<Guarantors> GuarantorEntries(const std::map<std::string, guarantorItem>& selected)
{
    std::vector<Guarantors> entries;
    entries.reserve(selected.size());
    for (const auto& [name, item] : selected)
        entries.push_back({item.ID, item.Name});
    return entries;
}

void Submit(ApplicationForm& f)
{
    LoanApplication& r = f.record;
    r.Member = form::ChosenText(f.member.box);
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
            f.selectedGuarantors[g.Name] = guarantorItem{g.Name, g.MemberId};
        r.Guarantors = GuarantorEntries(f.selectedGuarantors);
        f.guarantorList->Refresh();

        // The balance follows a changed amount by the difference, measured against what is stored now,
        // so repayments recorded meanwhile (or an earlier submit of this form) stay taken off.
        auto stored = store::TryFindById<LoanApplication>(r.ID);
        if (!stored) {
            form::Inform(f.window, "Applications Update", "Cannot Update Application: " + stored.error().message);
            return;
        }
        r.Balance = stored->Balance + (r.Amount - stored->Amount);

        if (auto updated = UpdateLoanApplication(r); !updated) {
            form::Inform(f.window, "Applications Update", "Cannot Update Application: " + updated.error().message);
            return;
        }
        form::Inform(f.window, "Applications Update", "Application is updated");
    } else {
        r.ID = ObjectId::New();
        r.CreatedAt = now;
        if (f.selectedGuarantors.size() < 2) {
            form::Inform(f.window, "Applications Register", "Select at least TWO guarantors");
            return;
        }
        r.Guarantors = GuarantorEntries(f.selectedGuarantors);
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
    f.onSubmit = std::move(onSubmit);
    f.members = GetAllMembers(window);

    const form::Form shell = form::NewForm();
    f.idNumber = form::NewReadOnlyField("idNumber");
    f.accountNumber = form::NewReadOnlyField("accountNumber");
    f.member = form::NewMemberChooser(shell, f.members, [state](const Member& m) {
        state->idNumber->setText(QString::fromStdString(m.Personal.IdNumber));
        state->accountNumber->setText(QString::fromStdString(m.Account.AccountNumber));
    });
    // Shows the member's details as they are now, not as stored on the application.
    form::SelectIfOffered(f.member.box, f.record.Member);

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
    auto* list = new QListView;
    list->setObjectName("guarantorList");
    list->setMinimumHeight(180);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setUniformItemSizes(true);
    f.guarantorList = new GuarantorListModel(state, list);
    list->setModel(f.guarantorList);
    list->setItemDelegate(NewGuarantorFiguresDelegate(list));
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
            list->doItemsLayout(); // rows grow a line for the figures
        });

    QObject::connect(f.search, &QLineEdit::textChanged, f.guarantorList,
                     [model = f.guarantorList](const QString& text) { model->Filter(text); });
    QObject::connect(list, &QListView::clicked, list, [state, list](const QModelIndex& index) {
        ToggleGuarantor(*state, index.row());
        list->clearSelection(); // the check mark shows the choice; a lingering highlight would not
    });

    form::AddRow(shell, "Member", f.member.box);
    form::AddRow(shell, "ID No.", f.idNumber);
    form::AddRow(shell, "A/c", f.accountNumber);
    form::AddRow(shell, "Status", f.status);
    form::AddRow(shell, "Purpose", f.purpose);
    form::AddRow(shell, "Amount", f.amount);
    form::AddRow(shell, "Guarantors", guarantors);
    form::SetSubmit(shell, [state] { Submit(*state); });
    form::ShowFormDialog(window, "Applications Form", shell);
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
