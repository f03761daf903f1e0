/*
 * Presents what guarantors stand behind, both as text for list rows and as a table. `ExposureData`
 * serves a model's `data()` from a map of figures, and the delegate asks for the same roles back
 * while painting, so both sides depend on `kGuarantorFiguresRole`. The table view shows names at
 * once and fills in its figures when a background read returns. Rows and list entries share one
 * warning colour and one tool tip text, both decided by `Exposure::Exceeds()`.
 */
#include "views/guarantorFigures.h"

#include "views/async.h"
#include "views/dialogs.h"
#include "views/formParts.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kivora {
namespace {

QString Money(double amount)
{
    return QString::fromStdString(FormatAmount2(amount));
}

class FiguresDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The name on the first line as usual, the figures below it in a smaller font.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // An invalid value converts to an empty string, so a member whose figures have not arrived
        // is painted as an ordinary single-line row.
        const QString figures = index.data(kGuarantorFiguresRole).toString();
        if (figures.isEmpty())
            return QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionViewItem top = option;
        // Relies on `sizeHint` having doubled the row: at 48 pixels the name and the figures get
        // 24 each. With an odd height of 49 the name gets 24 and the figures the remaining 25.
        const int half = option.rect.height() / 2;
        top.rect.setHeight(half);
        QStyledItemDelegate::paint(painter, top, index);
        // The view hands the same painter to the next row, so the font and pen set below must not
        // outlive this one.
        painter->save();
        QFont font = option.font;
        font.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(font);
        // The model supplies a foreground only for a guarantor who exceeds their shares; other
        // rows get the muted placeholder colour.
        const QVariant colour = index.data(Qt::ForegroundRole);
        painter->setPen(colour.isValid() ? colour.value<QColor>() : option.palette.color(QPalette::PlaceholderText));
        // The 16 pixels on the left and 4 on the right come off the width used for eliding too, so
        // long figures end in dots before the edge.
        const QRect below = option.rect.adjusted(16, half, -4, 0);
        painter->drawText(below, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(figures, Qt::ElideRight, below.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The doubled height applies only once the role has a value, so rows grow when their
        // figures arrive and the model has to announce that change.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (index.data(kGuarantorFiguresRole).isValid())
            size.setHeight(size.height() * 2);
        return size;
    }
};

} // namespace

QColor WarningColour()
{
    return QColor(190, 80, 0);
}

QString ExposureFigures(const Exposure& e)
{
    return QStringLiteral("Shares %1 | %2 %3, %4 outstanding")
        .arg(Money(e.shares))
        .arg(e.loans)
        .arg(e.loans == 1 ? QStringLiteral("loan") : QStringLiteral("loans"))
        .arg(Money(e.outstanding));
}

QString ExposureToolTip(const Exposure& e)
{
    QString tip = QStringLiteral("Shares: %1 KES\nGuarantees %2 active or pending %3 with %4 KES outstanding")
                      .arg(Money(e.shares))
                      .arg(e.loans)
                      .arg(e.loans == 1 ? QStringLiteral("loan") : QStringLiteral("loans"))
                      .arg(Money(e.outstanding));
    if (e.Exceeds())
        tip = QStringLiteral("Stands behind more than their shares.\n") + tip;
    return tip;
}

QVariant ExposureData(const std::map<ObjectId, Exposure>& exposure, const ObjectId& memberId, int role)
{
    // Uses `find` because a missing member is normal here: the figures may still be on their way.
    const auto found = exposure.find(memberId);
    if (found == exposure.end())
        return {};
    switch (role) {
    case kGuarantorFiguresRole:
        return ExposureFigures(found->second);
    case Qt::ToolTipRole:
        return ExposureToolTip(found->second);
    case Qt::ForegroundRole:
        // An invalid value leaves the view's own text colour in place.
        return found->second.Exceeds() ? QVariant(WarningColour()) : QVariant();
    default:
        return {};
    }
}

QStyledItemDelegate* NewGuarantorFiguresDelegate(QObject* parent)
{
    return new FiguresDelegate(parent);
}

QWidget* buildGuarantorExposureView(QWidget* window, const std::vector<Guarantors>& guarantors)
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("guarantorExposure"));
    auto* box = new QVBoxLayout(view);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(form::BoldLabel(QStringLiteral("Guarantor exposure")));

    auto* table = new QTableWidget(static_cast<int>(guarantors.size()), 4);
    table->setObjectName(QStringLiteral("guarantorExposureTable"));
    table->setHorizontalHeaderLabels({"Full Name", "Shares", "Loans guaranteed", "Outstanding"});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setMinimumHeight(120);
    // Row `i` of the table belongs to `ids[i]`. The lambdas copy this list because `guarantors` is
    // only a reference to the caller's vector and may be gone when the read finishes.
    std::vector<ObjectId> ids;
    for (std::size_t i = 0; i < guarantors.size(); ++i) {
        table->setItem(static_cast<int>(i), 0, new QTableWidgetItem(QString::fromStdString(guarantors[i].Name)));
        ids.push_back(guarantors[i].MemberId);
    }
    box->addWidget(table);

    RunThenCallback(
        table, [ids] { return ReadGuarantorExposure(ids); },
        [table, window, ids](const Result<std::map<ObjectId, Exposure>>& exposure) {
            if (!exposure) {
                dialogs::ShowError(window, QString::fromStdString(exposure.error().message));
                return;
            }
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // `at` throws for an unknown key, so the read must return an entry for each id
                // asked for, including members who guarantee nothing.
                const Exposure& e = exposure->at(ids[i]);
                const QString cells[] = {Money(e.shares), QString::number(e.loans), Money(e.outstanding)};
                for (int c = 0; c < 3; ++c) {
                    auto* item = new QTableWidgetItem(cells[c]);
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                    table->setItem(static_cast<int>(i), c + 1, item);
                }
                // Runs after the three figure cells are in place, because `item()` gives null for
                // a cell that was not set. Column 0 has had its item since the table was built.
                for (int c = 0; c < 4; ++c) {
                    QTableWidgetItem* item = table->item(static_cast<int>(i), c);
                    item->setToolTip(ExposureToolTip(e));
                    if (e.Exceeds())
                        item->setForeground(WarningColour());
                }
            }
        });
    return view;
}

} // namespace kivora
