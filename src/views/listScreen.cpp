/*
 * Shows a register as a list with optional search, command buttons, line buttons and pager, all
 * driven by the functions and settings of an AnyTable. Load gathers records in a task that works
 * on copies; Install puts them into the model, then refits columns, line buttons and pager. Search
 * results are held by the screen, and Load shows them instead of a database page while the search
 * field has text. Edits and deletes receive a Reload that repeats this path. Line buttons exist
 * only for rows in view and must be removed before the records are replaced.
 */
#include "views/listScreen.h"

#include "utils/report.h"
#include "views/async.h"
#include "views/dialogs.h"
#include "views/frame.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kivora {
namespace {

// ---- icons --------------------------------------------------------------------------------------

enum class Glyph { Search, Edit, Delete, More, BrokenImage };

// Drawn stand-ins for when the desktop has no icon theme (and for the offscreen platform).
QIcon DrawnIcon(Glyph glyph)
{
    // The painter doubles its units on a 64 pixel square, so the shapes below are laid out on a 32
    // by 32 grid: the point (27, 27) lands on pixel (54, 54).
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2, 2);
    // The colour is read from the palette at the moment of drawing, so an icon made earlier keeps
    // its colour when the palette changes.
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (glyph) {
    case Glyph::Search:
        p.drawEllipse(QPointF(13, 13), 8, 8);
        p.drawLine(QPointF(19, 19), QPointF(27, 27));
        break;
    case Glyph::Edit: {
        QPainterPath pencil;
        pencil.moveTo(7, 25);
        pencil.lineTo(9, 18);
        pencil.lineTo(21, 6);
        pencil.lineTo(26, 11);
        pencil.lineTo(14, 23);
        pencil.closeSubpath();
        p.drawPath(pencil);
        p.drawLine(QPointF(18, 9), QPointF(23, 14));
        break;
    }
    case Glyph::Delete:
        p.drawLine(QPointF(6, 8), QPointF(26, 8));
        p.drawPolyline(QPolygonF({QPointF(12, 8), QPointF(13, 4), QPointF(19, 4), QPointF(20, 8)}));
        p.drawPolygon(QPolygonF({QPointF(9, 8), QPointF(11, 28), QPointF(21, 28), QPointF(23, 8)}));
        p.drawLine(QPointF(14, 13), QPointF(14, 23));
        p.drawLine(QPointF(18, 13), QPointF(18, 23));
        break;
    case Glyph::More:
        // The dots are filled without an outline: the 2.4 wide pen set above would grow their
        // radius from 2.8 to 4.
        p.setBrush(ink);
        p.setPen(Qt::NoPen);
        for (const qreal x : {7.0, 16.0, 25.0})
            p.drawEllipse(QPointF(x, 16), 2.8, 2.8);
        break;
    case Glyph::BrokenImage:
        p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(4, 5), QPointF(4, 27), QPointF(13, 27)}));
        p.drawPolyline(QPolygonF({QPointF(19, 5), QPointF(28, 5), QPointF(28, 27), QPointF(17, 27)}));
        p.drawPolyline(QPolygonF({QPointF(17, 5), QPointF(14, 12), QPointF(18, 18), QPointF(15, 27)}));
        p.drawPolyline(QPolygonF({QPointF(6, 23), QPointF(10, 17), QPointF(13, 20)}));
        break;
    }
    return QIcon(pixmap);
}

// The fallback is an argument, so it is painted on every call, also when the theme has the icon
// and the drawing goes unused.
QIcon ThemeIcon(const char* name, Glyph glyph)
{
    return QIcon::fromTheme(QString::fromLatin1(name), DrawnIcon(glyph));
}

// What sets one kind of line button apart. The pointers are meant for string literals, which live
// as long as the program, so nothing here is freed.
struct ButtonLook
{
    const char* objectName;
    const char* themeName;
    Glyph glyph;
    const char* toolTip;
};

ButtonLook LookOf(LineButton button)
{
    switch (button) {
    case LineButton::Edit:
        return {"editButton", "document-new", Glyph::Edit, "Edit"};
    case LineButton::Delete:
        return {"deleteButton", "edit-delete", Glyph::Delete, "Delete"};
    case LineButton::More:
        return {"moreButton", "view-more-horizontal", Glyph::More, "More details"};
    case LineButton::Logo:
        return {"logoButton", "image-missing", Glyph::BrokenImage, "Logo"};
    }
    return {};
}

constexpr int kLineButtonSize = 28;
constexpr int kLineHeight = 36;

// Each button takes its 28 pixels and a gap of 4, and 12 more cover the margins of the box. One
// button gives 44 and is raised to 76, two give exactly 76, three give 108. Without buttons the
// column does not exist and the width is 0.
int ActionsWidth(std::size_t buttons)
{
    if (buttons == 0)
        return 0;
    return std::max<int>(76, static_cast<int>(buttons) * (kLineButtonSize + 4) + 12);
}

// ---- the model ----------------------------------------------------------------------------------

// One row per record shown; the text columns come from the register's table, the last column
// ("Actions") carries the line's buttons as index widgets.
class RecordListModel : public QAbstractTableModel
{
public:
    RecordListModel(std::vector<ColumnOf<std::any>> columns, bool actions, QObject* parent)
        : QAbstractTableModel(parent), columns_(std::move(columns)), actions_(actions)
    {
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A valid parent asks for the children of a cell, and a flat table has none.
        return parent.isValid() ? 0 : static_cast<int>(records_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size()) + (actions_ ? 1 : 0);
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        // The Actions column lies just past the last text column, so it answers no role at all;
        // its buttons are laid over the empty cell.
        const auto column = static_cast<std::size_t>(index.column());
        if (column >= columns_.size())
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(columns_[column].text(records_[static_cast<std::size_t>(index.row())]));
        case Qt::ToolTipRole:
            // Tool tips are read as markup when they look like it: the stored text is escaped.
            return QString::fromStdString(columns_[column].text(records_[static_cast<std::size_t>(index.row())]))
                .toHtmlEscaped();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The range test matters because Title answers "Actions" for whatever lies past the text
        // columns, even for a section that does not exist.
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
            return QAbstractTableModel::headerData(section, orientation, role);
        switch (role) {
        case Qt::DisplayRole:
            return Title(section);
        case Qt::FontRole: {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Lines are enabled but not selectable: the current index alone marks the line that the
        // keys act on.
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    QString Title(int section) const
    {
        const auto column = static_cast<std::size_t>(section);
        return column < columns_.size() ? columns_[column].title : QStringLiteral("Actions");
    }
    // The Actions column counts as cut, so it does not make the list wrap its lines.
    bool Elides(int section) const
    {
        const auto column = static_cast<std::size_t>(section);
        return column >= columns_.size() || columns_[column].elide;
    }
    // Takes text columns only: the index is not checked, so the section must be below
    // TextColumns().
    int Stretch(int section) const { return columns_[static_cast<std::size_t>(section)].stretch; }
    int TextColumns() const { return static_cast<int>(columns_.size()); }

    const std::vector<std::any>& Records() const { return records_; }
    // Replaces all records inside a model reset, which makes the view drop its current index.
    // Install therefore reads the current row and takes the line buttons away before it calls
    // this.
    void SetRecords(std::vector<std::any> records)
    {
        beginResetModel();
        records_ = std::move(records);
        endResetModel();
    }

private:
    std::vector<ColumnOf<std::any>> columns_;
    bool actions_;
    std::vector<std::any> records_;
};

// Cuts or wraps a cell's text as its column says.
class CellDelegate : public QStyledItemDelegate
{
public:
    CellDelegate(const RecordListModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base class fills in the option first and would overwrite these settings if it came
        // last. The size hint is worked out from the same option, so a wrapped text also gets the
        // taller line it needs.
        QStyledItemDelegate::initStyleOption(option, index);
        if (model_->Elides(index.column())) {
            option->features &= ~QStyleOptionViewItem::WrapText;
            option->textElideMode = Qt::ElideRight;
        } else {
            option->features |= QStyleOptionViewItem::WrapText;
            option->textElideMode = Qt::ElideNone;
        }
    }

private:
    // Not owned; the model is a child of the screen and the delegate a child of the list inside
    // it.
    const RecordListModel* model_;
};

// ---- the screen ---------------------------------------------------------------------------------

struct Loaded
{
    std::vector<std::any> records;
    // The size of the whole register where the table can count it, not the number of records on
    // this page; the pager is worked out from it.
    std::int64_t total = 0;
    // A failure does not end a load. The messages gather here and are shown together with whatever
    // could be read.
    std::vector<std::string> errors;
};

class ListScreenWidget : public QWidget
{
public:
    ListScreenWidget(QWidget* window, AnyTable table) : window_(window), table_(std::move(table))
    {
        const ListLook& look = table_.look;
        setObjectName(look.listName + QStringLiteral("Screen"));
        // Must exist before the header row and the list are built, since both read their columns
        // from it.
        model_ = new RecordListModel(table_.columns, !look.lineButtons.empty(), this);

        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        outer->addWidget(Header(window_, look.title));

        auto* body = new QVBoxLayout;
        body->setContentsMargins(12, 8, 12, 8);
        body->setSpacing(8);
        if (!look.searchPlaceholder.isEmpty())
            body->addLayout(BuildSearchRow());
        if (QLayout* buttons = BuildButtonRow())
            body->addLayout(buttons);
        body->addWidget(BuildHeaderRow());
        body->addLayout(BuildListArea(), 1);
        if (look.pager)
            body->addLayout(BuildPager());
        outer->addLayout(body, 1);
        outer->addWidget(Footer(window_));

        // Sets the label and the Add button for the still empty model, so they are in order while
        // the first load runs.
        UpdateNoResultsLabel();
        Load(currentPage_);
    }

    ~ListScreenWidget() override
    {
        // A load still running has nothing left to show: take its dialog away with the screen.
        for (const QPointer<QDialog>& dialog : loadingDialogs_)
            if (dialog)
                dialog->close();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The answer of LineKey decides whether the table sees the key as well: true stops it
        // here.
        if (watched == list_ && event->type() == QEvent::KeyPress)
            return LineKey(static_cast<QKeyEvent*>(event));
        // A list that gets the focus without a current line takes its first one, so that Enter, F2
        // and Delete have a line to act on.
        if (watched == list_ && event->type() == QEvent::FocusIn && !list_->currentIndex().isValid() &&
            model_->rowCount() > 0)
            list_->setCurrentIndex(model_->index(0, 0));
        // The viewport's width is what the columns share, so they are laid out again when it
        // changes. A new height, or the first showing, also brings other lines into view that need
        // buttons.
        if (watched == list_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            LayoutColumns();
            ScheduleBinding();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // -- building --

    QLayout* BuildSearchRow()
    {
        auto* row = new QGridLayout;
        searchEntry_ = new QLineEdit;
        searchEntry_->setObjectName("searchEntry");
        searchEntry_->setPlaceholderText(table_.look.searchPlaceholder);
        auto* searchButton = new QPushButton;
        searchButton->setObjectName("searchButton");
        searchButton->setIcon(ThemeIcon("system-search", Glyph::Search));
        searchButton->setToolTip(QStringLiteral("Search"));
        // In a dialog an auto-default button is pressed by Enter; with this off, Enter in the
        // field searches through its own signal only.
        searchButton->setAutoDefault(false);
        // Enter in the field searches, as the button does.
        connect(searchButton, &QPushButton::clicked, this, [this] { Search(); });
        connect(searchEntry_, &QLineEdit::returnPressed, this, [this] { Search(); });
        row->addWidget(searchEntry_, 0, 0);
        row->addWidget(searchButton, 0, 1);
        // Equal stretches give the field and the button half of the row each.
        row->setColumnStretch(0, 1);
        row->setColumnStretch(1, 1);
        return row;
    }

    // Makes a command button that is disabled when the table supplies no action, so a screen can
    // show the button without being able to carry it out.
    QPushButton* RowButton(const QString& text, const char* name, std::function<void()> action)
    {
        auto* button = new QPushButton(text);
        button->setObjectName(name);
        button->setAutoDefault(false);
        button->setEnabled(static_cast<bool>(action));
        if (action)
            connect(button, &QPushButton::clicked, this, std::move(action));
        return button;
    }

    QLayout* BuildButtonRow()
    {
        const ListLook& look = table_.look;
        std::vector<QPushButton*> buttons;
        if (!look.addText.isEmpty()) {
            std::function<void()> add;
            // The action stays empty when the table has no handler, which RowButton turns into a
            // disabled button. Wrapping the handler without this test would give an enabled button
            // that calls an empty function.
            if (table_.add)
                add = [this] { table_.add(window_, Reloader()); };
            addButton_ = RowButton(look.addText, "addButton", std::move(add));
            buttons.push_back(addButton_);
        }
        if (look.exportButton) {
            std::function<void()> exportCsv;
            if (table_.exportCsv)
                exportCsv = [this] { table_.exportCsv(window_); };
            buttons.push_back(RowButton(QStringLiteral("export to csv"), "exportButton", std::move(exportCsv)));
        }
        if (look.statementButton) {
            std::function<void()> statement;
            if (table_.statement)
                statement = [this] { table_.statement(window_); };
            buttons.push_back(RowButton(QStringLiteral("Statement"), "statementButton", std::move(statement)));
        }
        // The constructor skips the row on a null result, so a screen without command buttons has
        // no empty gap there.
        if (buttons.empty())
            return nullptr;
        auto* row = new QGridLayout;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            row->addWidget(buttons[i], 0, static_cast<int>(i));
            row->setColumnStretch(static_cast<int>(i), 1);
        }
        return row;
    }

    // The titles are labels of their own because FitTitle wraps or cuts each one to its column.
    // They are kept in column order, with Actions last when there are line buttons, and
    // LayoutColumns relies on that order.
    QWidget* BuildHeaderRow()
    {
        auto* header = new QWidget;
        header->setObjectName("headerRow");
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (int c = 0; c < model_->columnCount(); ++c) {
            auto* title = new QLabel(model_->Title(c));
            QFont bold = title->font();
            bold.setBold(true);
            title->setFont(bold);
            title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            title->setIndent(4);
            title->setToolTip(model_->Title(c));
            headerLabels_.push_back(title);
            row->addWidget(title);
        }
        row->addStretch(1);
        headerRow_ = row;
        return header;
    }

    QLayout* BuildListArea()
    {
        list_ = new QTableView;
        list_->setObjectName(table_.look.listName);
        list_->setModel(model_);
        list_->setItemDelegate(new CellDelegate(model_, list_));
        // Hidden but still in use: the header sections hold the column widths, while the labels
        // above the list show the titles.
        list_->horizontalHeader()->hide();
        list_->verticalHeader()->hide();
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // Lines take the keyboard: arrows and Page Up/Down move, Enter opens, Delete deletes.
        list_->setSelectionMode(QAbstractItemView::SingleSelection);
        list_->setSelectionBehavior(QAbstractItemView::SelectRows);
        list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list_->setFocusPolicy(Qt::StrongFocus);
        list_->setTabKeyNavigation(false);
        list_->installEventFilter(this);
        list_->setShowGrid(false);
        list_->setAlternatingRowColors(true);
        list_->setTextElideMode(Qt::ElideRight);
        list_->horizontalHeader()->setMinimumSectionSize(16);

        // One column that wraps is enough to size all lines by their content. When every text
        // column is cut, the lines keep the fixed height of 36 and nothing has to be measured.
        bool wraps = false;
        for (int c = 0; c < model_->TextColumns(); ++c)
            wraps = wraps || !model_->Elides(c);
        list_->setWordWrap(wraps);
        QHeaderView* rows = list_->verticalHeader();
        rows->setMinimumSectionSize(kLineHeight);
        rows->setDefaultSectionSize(kLineHeight);
        // Texts that are not cut make their line as tall as they need.
        rows->setSectionResizeMode(wraps ? QHeaderView::ResizeToContents : QHeaderView::Fixed);

        list_->viewport()->installEventFilter(this);
        connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { ScheduleBinding(); });
        // Taller or shorter lines change which rows are in view, just as scrolling does.
        connect(rows, &QHeaderView::sectionResized, this, [this] { ScheduleBinding(); });

        noResultsLabel_ = new QLabel(table_.look.emptyText);
        noResultsLabel_->setObjectName("noResultsLabel");
        noResultsLabel_->setAlignment(Qt::AlignCenter);
        noResultsLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);

        // The label lies over the list, in the same space.
        auto* area = new QGridLayout;
        area->setContentsMargins(0, 0, 0, 0);
        area->addWidget(list_, 0, 0);
        area->addWidget(noResultsLabel_, 0, 0);
        return area;
    }

    // Both buttons start enabled; Install sets them once the total is known. Until then Prev and
    // Next check the page themselves.
    QLayout* BuildPager()
    {
        prevButton_ = new QPushButton(QStringLiteral("Prev"));
        prevButton_->setObjectName("prevButton");
        prevButton_->setAutoDefault(false);
        pageLabel_ = new QLabel(PageText());
        pageLabel_->setObjectName("pageLabel");
        nextButton_ = new QPushButton(QStringLiteral("Next"));
        nextButton_->setObjectName("nextButton");
        nextButton_->setAutoDefault(false);
        connect(prevButton_, &QPushButton::clicked, this, [this] { Prev(); });
        connect(nextButton_, &QPushButton::clicked, this, [this] { Next(); });

        auto* pager = new QHBoxLayout;
        pager->addStretch(1);
        pager->addWidget(prevButton_);
        pager->addWidget(pageLabel_);
        pager->addWidget(nextButton_);
        pager->addStretch(1);
        return pager;
    }

    // -- geometry --

    // Text columns share what the actions leave, by their stretch; the titles follow the same widths.
    // In a narrow window a column of short values (amounts, dates, statuses, phone numbers) keeps the
    // room its widest shown value needs, taken from the columns that have more than they need: an
    // amount is never cut to "4700…".
    void LayoutColumns()
    {
        const int columns = model_->TextColumns();
        const int actions = ActionsWidth(table_.look.lineButtons.size());
        const int available = std::max(0, list_->viewport()->width() - actions);
        int stretchSum = 0;
        // A stretch below 1 counts as 1, here and in the division below, so no column loses its
        // share.
        for (int c = 0; c < columns; ++c)
            stretchSum += std::max(1, model_->Stretch(c));
        std::vector<int> widths(static_cast<std::size_t>(columns));
        int used = 0;
        // The division rounds down and the last column takes the rest, so the widths add up to the
        // space available: 500 pixels over three equal columns give 166, 166 and 168.
        for (int c = 0; c < columns; ++c) {
            const int width = c == columns - 1 ? available - used
                                               : available * std::max(1, model_->Stretch(c)) / std::max(1, stretchSum);
            used += width;
            widths[static_cast<std::size_t>(c)] = width;
        }
        KeepShortValuesWhole(widths);
        for (int c = 0; c < columns; ++c) {
            list_->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
            FitTitle(headerLabels_[static_cast<std::size_t>(c)], model_->Title(c), widths[static_cast<std::size_t>(c)]);
        }
        // With buttons, the column after the text columns is Actions, and its title is the last
        // label.
        if (actions > 0) {
            list_->setColumnWidth(columns, actions);
            headerLabels_.back()->setFixedWidth(actions);
        }
        // The list's cells start inside its frame; the same margin on the left keeps the titles
        // above their columns.
        headerRow_->setContentsMargins(list_->frameWidth(), 0, 0, 0);
    }

    // Moves width from columns with room to spare to short columns that would be cut. The
    // measuring stops at 200 rows to bound the work, so a wider value further down does not count.
    void KeepShortValuesWhole(std::vector<int>& widths) const
    {
        constexpr int kShort = 150;  // a value this wide or less is never cut
        constexpr int kPadding = 14; // the cell's margins
        constexpr int kRowsMeasured = 200;
        const QFontMetrics metrics(list_->font());
        const int columns = static_cast<int>(widths.size());
        const int rows = std::min(model_->rowCount(), kRowsMeasured);
        std::vector<int> need(widths.size(), 0);
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r)
                need[static_cast<std::size_t>(c)] = std::max(
                    need[static_cast<std::size_t>(c)],
                    metrics.horizontalAdvance(model_->index(r, c).data().toString()) + kPadding);
        // Shortfall is what the short columns lack; slack is what the others have beyond their
        // widest value. A long column that is too narrow counts for neither, since its text may be
        // cut or wrapped.
        int shortfall = 0, slack = 0;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            if (need[c] <= kShort && widths[c] < need[c])
                shortfall += need[c] - widths[c];
            else if (widths[c] > need[c])
                slack += widths[c] - std::max(need[c], 0);
        }
        // Without enough slack to cover the whole shortfall, the widths stay as the stretches made
        // them.
        if (shortfall == 0 || slack < shortfall)
            return; // wide enough already, or too narrow for any layout to help
        // Each giver pays in proportion to its spare width. If one column has 60 and needs 90, and
        // another has 300 and needs 180, then shortfall is 30 and slack 120: the first becomes 90
        // and the second gives 120 * 30 / 120 + 1 = 31 and becomes 269. The 1 makes up for
        // rounding down, so the total does not outgrow the list, and the 64 bit product cannot
        // overflow.
        for (std::size_t c = 0; c < widths.size(); ++c) {
            if (need[c] <= kShort && widths[c] < need[c])
                widths[c] = need[c];
            else if (widths[c] > need[c])
                widths[c] -= static_cast<int>(static_cast<qint64>(widths[c] - need[c]) * shortfall / slack) + 1;
        }
    }

    // A title that does not fit its column goes on two lines at its spaces; a word still too long is
    // cut with an ellipsis. The whole title is always the tool tip.
    static void FitTitle(QLabel* label, const QString& title, int width)
    {
        // The caller passes the model's title each time, not the label's text, which may already
        // be cut from an earlier and narrower layout.
        label->setFixedWidth(width);
        const QFontMetrics metrics(label->font());
        // The indent is taken off on both sides with 2 pixels to spare: with an indent of 4, a
        // width of 80 leaves room for 70.
        const int room = std::max(0, width - 2 * label->indent() - 2);
        bool wordsFit = true;
        for (const QString& word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            wordsFit = wordsFit && metrics.horizontalAdvance(word) <= room;
        // Wrapping helps only when there is a space to break at and each word fits by itself. One
        // word too wide sends the whole title to the ellipsis.
        if (metrics.horizontalAdvance(title) <= room || (wordsFit && title.contains(QLatin1Char(' ')))) {
            label->setWordWrap(metrics.horizontalAdvance(title) > room);
            label->setText(title);
        } else {
            label->setWordWrap(false);
            label->setText(metrics.elidedText(title, Qt::ElideRight, room));
        }
    }

    // -- lines --

    // Enter opens the current line's details (its edit form where it has none), F2 edits it, Delete
    // deletes it.
    bool LineKey(QKeyEvent* key)
    {
        // Only the keypad flag is let through, so the keypad's Enter works while combinations such
        // as Ctrl+Delete go on to the table.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        const QModelIndex current = list_->currentIndex();
        if (!current.isValid())
            return false;
        // This refers into the model's own storage. LineAction copies the record, so the action
        // can still use it if a reload replaces the records while it runs.
        const std::any& record = model_->Records()[static_cast<std::size_t>(current.row())];
        std::function<void()> action;
        const auto& buttons = table_.look.lineButtons;
        // A key works only where the line shows the matching button, even if the table has a
        // handler for it.
        const auto has = [&buttons](LineButton b) { return std::find(buttons.begin(), buttons.end(), b) != buttons.end(); };
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Details come first. Edit is the fallback both when there is no details button and
            // when its handler is empty.
            if (has(LineButton::More))
                action = LineAction(LineButton::More, record);
            if (!action && has(LineButton::Edit))
                action = LineAction(LineButton::Edit, record);
            break;
        case Qt::Key_F2:
            if (has(LineButton::Edit))
                action = LineAction(LineButton::Edit, record);
            break;
        case Qt::Key_Delete:
            if (has(LineButton::Delete))
                action = LineAction(LineButton::Delete, record);
            break;
        default:
            return false;
        }
        if (action)
            action();
        // These keys count as handled even when there was nothing to run, so the table does not
        // react to them in its own way.
        return true;
    }

    // Scrolling and resizing fire many signals in a row; the flag folds them into one pass, run
    // when the event loop is next idle. The timer is tied to the screen and does not fire once
    // that is destroyed.
    void ScheduleBinding()
    {
        if (bindingScheduled_)
            return;
        bindingScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the work, so that a change caused by the binding itself can schedule
            // another pass.
            bindingScheduled_ = false;
            BindVisibleLines();
        });
    }

    // Line widgets exist only for the lines in view; each holds a copy of its record.
    void BindVisibleLines()
    {
        // A hidden list has no view to fill; the show event of its viewport schedules the binding
        // later.
        if (table_.look.lineButtons.empty() || !list_->isVisible())
            return;
        const int rows = model_->rowCount();
        // With no rows the range stays 0 to -1, so the first loop removes every button and the
        // second adds none.
        int first = 0;
        int last = -1;
        if (rows > 0) {
            // rowAt answers -1 where no line lies. Five lines of 36 pixels in a viewport of 400
            // end at 180, so the lower edge gives -1 and the last row, 4, is taken instead.
            first = std::max(0, list_->rowAt(0));
            last = list_->rowAt(list_->viewport()->height() - 1);
            if (last < 0)
                last = rows - 1;
        }
        const int actions = model_->TextColumns();
        // Lines that have left the view lose their buttons; setting a null widget makes the view
        // delete the old one.
        for (auto it = bound_.begin(); it != bound_.end();) {
            if (*it < first || *it > last) {
                list_->setIndexWidget(model_->index(*it, actions), nullptr);
                it = bound_.erase(it);
            } else {
                ++it;
            }
        }
        for (int row = first; row <= last; ++row) {
            if (bound_.contains(row))
                continue;
            list_->setIndexWidget(model_->index(row, actions), NewLineButtons(model_->Records()[row]));
            bound_.insert(row);
        }
    }

    // Must run before the records are replaced. Rows left in bound_ would be taken as done, and
    // the new records there would not get buttons of their own.
    void UnbindAll()
    {
        const int actions = model_->TextColumns();
        for (int row : std::as_const(bound_))
            list_->setIndexWidget(model_->index(row, actions), nullptr);
        bound_.clear();
    }

    // The record comes by value and is copied into each action, so the buttons do not depend on
    // the model's storage.
    QWidget* NewLineButtons(std::any record)
    {
        auto* box = new QWidget;
        box->setObjectName("lineActions");
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(4, 0, 4, 0);
        row->setSpacing(4);
        for (LineButton kind : table_.look.lineButtons) {
            const ButtonLook look = LookOf(kind);
            auto* button = new QToolButton;
            button->setObjectName(look.objectName);
            button->setIcon(ThemeIcon(look.themeName, look.glyph));
            button->setToolTip(QString::fromLatin1(look.toolTip));
            button->setAutoRaise(true);
            button->setFixedSize(kLineButtonSize, kLineButtonSize);
            button->setIconSize(QSize(18, 18));
            // The mouse's way to a line's action; the keyboard has the list's own keys (Enter, F2,
            // Delete), so Tab goes from the list straight on instead of through every line's buttons.
            button->setFocusPolicy(Qt::NoFocus);
            std::function<void()> action = LineAction(kind, record);
            // The button is shown but disabled when the table has no handler for its kind.
            button->setEnabled(static_cast<bool>(action));
            if (action)
                connect(button, &QToolButton::clicked, this, std::move(action));
            row->addWidget(button);
        }
        row->addStretch(1);
        return box;
    }

    // Returns an empty function when the table lacks the handler; callers use that to disable a
    // button or to fall back to another action. Edit and Delete also get a Reload because they may
    // change the list, while the details and the logo only show something.
    std::function<void()> LineAction(LineButton kind, const std::any& record)
    {
        const auto withReload = [this, record](const AnyTable::Line& line) -> std::function<void()> {
            if (!line)
                return {};
            // The handler and the record are captured by copy, and the Reload is made when the
            // action runs.
            return [this, record, line] { line(window_, record, Reloader()); };
        };
        const auto view = [this, record](const AnyTable::View& show) -> std::function<void()> {
            if (!show)
                return {};
            return [this, record, show] { show(window_, record); };
        };
        switch (kind) {
        case LineButton::Edit:
            return withReload(table_.edit);
        case LineButton::Delete:
            return withReload(table_.remove);
        case LineButton::More:
            return view(table_.more);
        case LineButton::Logo:
            return view(table_.logo);
        }
        return {};
    }

    // -- loading --

    std::int64_t PageCount() const
    {
        // Rounds up, so a started page counts: 41 records at 20 a page make (41 + 19) / 20 = 3
        // pages, and 40 make 2. A page size below 1 is taken as 1, which keeps the division valid.
        const std::int64_t size = std::max(1, table_.look.pageSize);
        return total_ <= 0 ? 0 : (total_ + size - 1) / size;
    }

    QString PageText() const { return QString::asprintf("Page %d of %d", currentPage_, static_cast<int>(PageCount())); }

    void Load(int page)
    {
        // The bar has the single step from 0 to 1, which Install takes when the result is in.
        auto* bar = new QProgressBar;
        bar->setRange(0, 1);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setMinimumWidth(260);
        const QPointer<QProgressBar> progress(bar);
        const QPointer<QDialog> dialog = dialogs::ShowProgress(window_, table_.look.loadingTitle, "Cancel", bar);
        // Dialogs that are gone have become null pointers; dropping them keeps the list from
        // growing with each load.
        std::erase_if(loadingDialogs_, [](const QPointer<QDialog>& d) { return d.isNull(); });
        loadingDialogs_.push_back(dialog);

        // The field's text as the load starts decides: held search results, or a page from the database.
        const bool searching = searchEntry_ && !searchEntry_->text().isEmpty();
        std::vector<std::any> held;
        // A copy, because the screen keeps the results for later reloads while the task moves its
        // own away.
        if (searching)
            held = searchResults_;
        // The task captures values and not the screen, so it reads no member that the screen might
        // change in the meantime.
        auto task = [searching, held = std::move(held), page, limit = table_.look.pageSize, fetch = table_.fetchPage,
                     count = table_.count, complete = table_.complete]() mutable {
            Loaded loaded;
            if (searching) {
                loaded.total = static_cast<std::int64_t>(held.size());
                loaded.records = std::move(held);
            } else {
                // Page and count are read independently: if the page fails, the total is still
                // asked for, and both messages are kept.
                if (fetch) {
                    if (auto records = fetch(page, limit))
                        loaded.records = std::move(*records);
                    else
                        loaded.errors.push_back(records.error().message);
                }
                if (count) {
                    if (auto n = count())
                        loaded.total = *n;
                    else
                        loaded.errors.push_back(n.error().message);
                } else {
                    // Without a count function, the records read are taken to be the whole
                    // register.
                    loaded.total = static_cast<std::int64_t>(loaded.records.size());
                }
            }
            // Runs on held results as well as on a page from the database, and its messages join
            // the others.
            if (complete)
                for (std::string& error : complete(loaded.records))
                    loaded.errors.push_back(std::move(error));
            return loaded;
        };
        RunThenCallback(this, std::move(task),
                        [this, dialog, progress](Loaded loaded) { Install(std::move(loaded), dialog, progress); });
    }

    void Install(Loaded loaded, const QPointer<QDialog>& dialog, const QPointer<QProgressBar>& progress)
    {
        // A lost connection can fail the page and the count with the same words; each distinct
        // message is shown once.
        std::vector<std::string> shown;
        for (const std::string& error : loaded.errors) {
            if (std::find(shown.begin(), shown.end(), error) != shown.end())
                continue;
            shown.push_back(error);
            ShowError(window_, error);
        }

        // First the old buttons go, and the current row is noted before the reset forgets it. Only
        // then are the records replaced.
        UnbindAll();
        const int currentRow = list_->currentIndex().row();
        model_->SetRecords(std::move(loaded.records));
        total_ = loaded.total;
        LayoutColumns(); // the widths follow what the lines now show
        // The keyboard stays on the same line (or the last one) across a reload.
        if (currentRow >= 0 && model_->rowCount() > 0)
            list_->setCurrentIndex(model_->index(std::min(currentRow, model_->rowCount() - 1), 0));
        // Runs after the current line is restored, since that may scroll the list and change the
        // rows in view.
        BindVisibleLines();
        if (pageLabel_)
            pageLabel_->setText(PageText());
        UpdateNoResultsLabel();
        if (prevButton_ && nextButton_) {
            // Both are switched off and then on again as the page allows: page 1 of 3 leaves Prev
            // off and Next on, and a single page leaves both off.
            prevButton_->setEnabled(false);
            nextButton_->setEnabled(false);
            if (currentPage_ > 1)
                prevButton_->setEnabled(true);
            if (currentPage_ < PageCount())
                nextButton_->setEnabled(true);
        }
        // The bar and the dialog are watched pointers because the dialog may have been closed
        // before the load ended.
        if (progress)
            progress->setValue(1);
        if (dialog)
            dialog->close();
    }

    void UpdateNoResultsLabel()
    {
        const bool empty = model_->rowCount() == 0;
        noResultsLabel_->setVisible(empty);
        // For a register that may hold one record at most through this button: Add is enabled only
        // while the list is empty, and only if there is a handler.
        if (table_.look.addOnlyWhenEmpty && addButton_)
            addButton_->setEnabled(empty && static_cast<bool>(table_.add));
    }

    void ReloadList()
    {
        Load(currentPage_);
        UpdateNoResultsLabel();
    }

    // What forms get as onSubmit: harmless once the screen is gone.
    kivora::Reload Reloader()
    {
        // After a change (a save, a delete) the held search results are read again too, so a deleted record
        // leaves them and an edited one shows as stored.
        return [screen = QPointer<ListScreenWidget>(this)] {
            if (!screen)
                return;
            // The search is repeated with the text it was made with, not with what has been typed
            // since. It happens before ReloadList because Load copies the held results as it
            // starts.
            if (screen->searchEntry_ && !screen->searchedText_.empty() && screen->table_.search)
                screen->searchResults_ = screen->table_.search(screen->searchedText_, screen->window_);
            screen->ReloadList();
        };
    }

    // -- pager and search --

    void Prev()
    {
        if (currentPage_ < 2)
            return;
        --currentPage_;
        ReloadList();
    }

    void Next()
    {
        // With an unknown or zero total there are 0 pages, so page 1 is already at the end and
        // nothing is loaded.
        if (currentPage_ >= PageCount())
            return;
        ++currentPage_;
        ReloadList();
    }

    void Search()
    {
        const QString text = searchEntry_->text();
        // Kept so that a reload after an edit or a delete can repeat this search.
        searchedText_ = text.toStdString();
        // An empty field ends the search: the held results go, and Load then reads pages from the
        // database again.
        if (text.isEmpty())
            searchResults_.clear();
        else if (table_.search)
            searchResults_ = table_.search(searchedText_, window_);
        // The old page number belongs to another set of records, so both a new search and a
        // cleared one start at the first page.
        currentPage_ = 1;
        ReloadList();
    }

    // Used for dialogs and handed to the table's functions; it is not this widget's parent through
    // the constructor.
    QWidget* window_;
    AnyTable table_;
    RecordListModel* model_ = nullptr;

    int currentPage_ = 1;
    // Stays 0 until the first load is installed.
    std::int64_t total_ = 0;
    std::vector<std::any> searchResults_;
    std::string searchedText_; // the text the held results were searched with

    // Null on a screen without a search placeholder, which is why Load and Reloader test it. The
    // Add button and the pager's parts are null in the same way when the look leaves them out.
    QLineEdit* searchEntry_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* prevButton_ = nullptr;
    QPushButton* nextButton_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QLabel* noResultsLabel_ = nullptr;
    QTableView* list_ = nullptr;
    QHBoxLayout* headerRow_ = nullptr;
    std::vector<QLabel*> headerLabels_;

    // The rows that carry buttons now. It must match the widgets set on the list, because a row
    // found here is skipped when binding.
    QSet<int> bound_;
    bool bindingScheduled_ = false;
    // Held so that the destructor can close the dialogs of loads still running; each pointer turns
    // null when its dialog is destroyed.
    std::vector<QPointer<QDialog>> loadingDialogs_;
};

} // namespace

// The screen is created without a parent and starts its first load at once; the caller has to
// place it in a layout or otherwise own it.
QWidget* ListScreen(QWidget* window, AnyTable table)
{
    return new ListScreenWidget(window, std::move(table));
}

} // namespace kivora
