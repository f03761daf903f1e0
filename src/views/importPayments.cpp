/*
 * Turns a payment file into a checked preview, lets the clerk correct it, and posts it. `Read`
 * builds the preview in the background, `Fill` draws it, and `SetBusy` derives which buttons may
 * be used from the preview, the selected row and the running task. Corrections change the preview
 * in memory, and `Post` works on a copy of it and then reads the file again. Table rows and
 * preview rows share their index, which the correction methods depend on.
 */
#include "views/importPayments.h"

#include "helpers/session.h"
#include "utils/importCheckoff.h"
#include "utils/importFix.h"
#include "utils/importPosting.h"
#include "utils/store.h"
#include "views/async.h"
#include "views/dialogs.h"
#include "views/frame.h"
#include "views/importMapping.h"
#include "views/importRowFix.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>
#include <expected>
#include <memory>
#include <optional>

namespace kivora {
namespace {

using namespace imports;

// Converts with an explicit length, as a `string_view` need not be null-terminated.
QString Q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Text from the file may contain tags; escaping stops the tool tip from treating them as
// formatting.
QTableWidgetItem* Cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(text.toHtmlEscaped());
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// Gives, for example, "In the file: 12 (48000.00)" for twelve rows worth 48000.
QString TotalText(const char* label, const Total& total)
{
    return QStringLiteral("%1: %2 (%3)")
        .arg(QString::fromUtf8(label))
        .arg(total.count)
        .arg(Q(FormatAmount2(total.amount)));
}

// Enter and F2 on a row of the preview put it right, as they open or edit a line elsewhere.
class RowKeys : public QObject
{
public:
    RowKeys(QObject* parent, std::function<void()> fix) : QObject(parent), fix_(std::move(fix)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad arrives with the keypad modifier, so that one is ignored. With
        // Shift, Ctrl or Alt held the key goes on to the table as usual.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_F2)
            return false;
        fix_();
        // Reports the key as handled, so the table does not act on it as well.
        return true;
    }

private:
    std::function<void()> fix_;
};

// Three members describe the state: `file_` holds the preview on screen or nothing, `busy_` is set
// while a background task runs, and `cancel_` exists only while that task can be stopped. Change
// `busy_` through `SetBusy`, which also refreshes the buttons.
class ImportPaymentsScreen : public QWidget
{
public:
    explicit ImportPaymentsScreen(QWidget* window) : window_(window)
    {
        setObjectName(QStringLiteral("importPaymentsView"));
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(Header(window, QStringLiteral("Import Payments")));

        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        auto* row = new QHBoxLayout;
        chooseButton_ = Button(QStringLiteral("Choose File"), QStringLiteral("chooseFileButton"));
        postButton_ = Button(QStringLiteral("Post"), QStringLiteral("postButton"));
        stopButton_ = Button(QStringLiteral("Stop"), QStringLiteral("stopButton"));
        exportButton_ = Button(QStringLiteral("Export Exceptions"), QStringLiteral("exportExceptionsButton"));
        fixButton_ = Button(QStringLiteral("Fix\u2026"), QStringLiteral("fixRowButton"));
        fixButton_->setToolTip(QStringLiteral("Choose the member, product or loan of the selected row (Enter, F2)"));
        leaveOutButton_ = Button(QStringLiteral("Leave Out"), QStringLiteral("leaveOutButton"));
        leaveOutButton_->setToolTip(QStringLiteral("Do not post the selected row; it stays listed as received"));
        progress_ = new QProgressBar;
        progress_->setObjectName(QStringLiteral("importProgress"));
        progress_->setRange(0, 100);
        row->addWidget(chooseButton_);
        row->addWidget(progress_, 1);
        row->addWidget(stopButton_);
        row->addWidget(fixButton_);
        row->addWidget(leaveOutButton_);
        row->addWidget(exportButton_);
        row->addWidget(postButton_);
        column->addLayout(row);
        // Builds the check-off fields before the summary and the table exist. Their handlers stay
        // harmless until then because they touch those widgets only when `file_` is set.
        column->addLayout(CheckoffRow());

        summary_ = new QLabel(QStringLiteral("Choose an M-Pesa paybill statement (CSV or XLSX)."));
        summary_->setObjectName(QStringLiteral("importSummary"));
        summary_->setTextFormat(Qt::PlainText);
        summary_->setWordWrap(true);
        column->addWidget(summary_);

        table_ = new QTableWidget(0, 6);
        table_->setObjectName(QStringLiteral("importRows"));
        table_->setHorizontalHeaderLabels({QStringLiteral("Line"), QStringLiteral("Status"), QStringLiteral("Member"),
                                           QStringLiteral("Product"), QStringLiteral("Amount"),
                                           QStringLiteral("Reason")});
        table_->verticalHeader()->hide();
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setSelectionMode(QAbstractItemView::SingleSelection);
        // The table owns the filter, so both go together.
        table_->installEventFilter(new RowKeys(table_, [this] { FixCurrent(); }));
        connect(table_, &QTableWidget::doubleClicked, this, [this] { FixCurrent(); });
        // Fix and Leave Out depend on the selected row, so moving the selection recomputes the
        // buttons without changing the busy state.
        connect(table_, &QTableWidget::currentCellChanged, this, [this] { SetBusy(busy_); });
        for (int c = 0; c < 5; ++c)
            table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        table_->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
        column->addWidget(table_, 1);
        outer->addWidget(body, 1);
        outer->addWidget(Footer(window));

        connect(chooseButton_, &QPushButton::clicked, this, [this] {
            // The file dialog may answer after the screen has been closed, hence the weak pointer.
            dialogs::ShowFileOpen(window_, [screen = QPointer<ImportPaymentsScreen>(this)](const QString& path) {
                if (screen)
                    screen->Read(path.toStdString());
            });
        });
        connect(postButton_, &QPushButton::clicked, this, [this] { Post(); });
        connect(exportButton_, &QPushButton::clicked, this, [this] { ExportExceptions(); });
        connect(fixButton_, &QPushButton::clicked, this, [this] { FixCurrent(); });
        connect(leaveOutButton_, &QPushButton::clicked, this, [this] { LeaveOutCurrent(); });
        // Only raises the flag. The background task notices it at its next check, and the screen
        // stays busy until that task's callback arrives.
        connect(stopButton_, &QPushButton::clicked, this, [this] {
            if (cancel_)
                cancel_->store(true);
        });
        // Needs the table and the buttons to exist, so it closes the constructor; with no file
        // loaded it leaves only Choose File enabled among the buttons it controls.
        SetBusy(false);
    }

private:
    // What a check-off schedule needs besides its file: the employer (with a saved column mapping), the month,
    // the day the remittance reached the bank and the amount transferred.
    QHBoxLayout* CheckoffRow()
    {
        auto* row = new QHBoxLayout;
        kind_ = new QComboBox;
        kind_->setObjectName(QStringLiteral("importKind"));
        kind_->addItems({QStringLiteral("M-Pesa paybill statement"), QStringLiteral("Check-off schedule")});
        employer_ = new QComboBox;
        employer_->setObjectName(QStringLiteral("employer"));
        employer_->setEditable(true);
        // If the list cannot be read the box just stays empty; it is editable, so a name can still
        // be typed.
        if (auto names = ListEmployers())
            for (const std::string& n : *names)
                employer_->addItem(Q(n));
        // An added first item becomes current by itself. Clearing the text makes the clerk name
        // the employer instead of accepting whichever comes first.
        employer_->setEditText(QString());
        const auto field = [](const QString& name, const QString& placeholder) {
            auto* edit = new QLineEdit;
            edit->setObjectName(name);
            edit->setPlaceholderText(placeholder);
            return edit;
        };
        period_ = field(QStringLiteral("period"), QStringLiteral("YYYY-MM"));
        received_ = field(QStringLiteral("received"), QStringLiteral("DD-MM-YYYY received"));
        remitted_ = field(QStringLiteral("remitted"), QStringLiteral("amount remitted"));
        supplement_ = new QSpinBox;
        supplement_->setObjectName(QStringLiteral("supplement"));
        supplement_->setPrefix(QStringLiteral("supplement "));
        // Shown in place of the number at the box's minimum, which is 0.
        supplement_->setSpecialValueText(QStringLiteral("no supplement"));
        mapButton_ = Button(QStringLiteral("Map Columns"), QStringLiteral("mapColumnsButton"));
        row->addWidget(kind_);
        for (QWidget* w :
             std::initializer_list<QWidget*>{employer_, period_, received_, remitted_, supplement_, mapButton_})
            row->addWidget(w);
        row->addStretch(1);
        connect(kind_, &QComboBox::currentIndexChanged, this, [this] { ShowKind(); });
        connect(mapButton_, &QPushButton::clicked, this, [this] { MapColumns(); });
        // The remittance is compared with the schedule as it is typed; nothing needs reading again.
        connect(remitted_, &QLineEdit::textChanged, this, [this] {
            if (!file_ || !file_->preview.remittanceChecked)
                return;
            // An amount that cannot be read counts as 0, so half-typed input differs from any
            // schedule total above zero and keeps Post disabled.
            file_->preview.remitted = ReadAmount(remitted_->text().toStdString()).value_or(0);
            Fill();
            SetBusy(busy_);
        });
        ShowKind();
        return row;
    }

    // Depends on the order in which the kinds were added: 0 is the paybill statement, 1 the
    // check-off schedule.
    bool Checkoff() const { return kind_->currentIndex() == 1; }

    void ShowKind()
    {
        for (QWidget* w :
             std::initializer_list<QWidget*>{employer_, period_, received_, remitted_, supplement_, mapButton_})
            w->setVisible(Checkoff());
    }

    // The remittance as typed, or what is wrong with it.
    std::expected<Remittance, QString> ReadRemittance() const
    {
        // Checks the fields in turn and returns the first problem as a sentence for the summary.
        // The employer is not part of this; `Read` checks it separately.
        Remittance r;
        r.period = period_->text().trimmed().toStdString();
        if (!IsPeriod(r.period))
            return std::unexpected(QStringLiteral("Enter the month of the schedule as YYYY-MM."));
        const auto received = ParsePaymentDate(received_->text().trimmed().toStdString());
        if (!received)
            return std::unexpected(QStringLiteral("The day the remittance reached the bank: ") + Q(received.error()));
        r.receivedOn = *received;
        const auto remitted = ReadAmount(remitted_->text().toStdString());
        // Zero and negative amounts are refused along with unreadable ones.
        if (!remitted || *remitted <= 0)
            return std::unexpected(QStringLiteral("Enter the amount the employer transferred, as the bank statement "
                                                  "shows it."));
        r.remitted = *remitted;
        r.supplement = supplement_->value();
        return r;
    }

    void MapColumns()
    {
        const std::string employer = employer_->currentText().trimmed().toStdString();
        // `path_` is set even when reading the schedule failed, so choosing a file for an employer
        // without a mapping is enough to get past this check.
        if (employer.empty() || path_.empty()) {
            dialogs::ShowInformation(window_, QStringLiteral("Map Columns"),
                                     QStringLiteral("Name the employer and choose the schedule first."));
            return;
        }
        auto table = ReadTableFile(path_);
        if (!table) {
            dialogs::ShowInformation(window_, QStringLiteral("Map Columns"), Q(table.error().message));
            return;
        }
        // A mapping that cannot be loaded is treated like one that does not exist: the dialog
        // opens without a preselection.
        auto current = LoadMapping(employer);
        ShowMappingDialog(window_, employer, GuessHeaders(*table), current.value_or(std::nullopt),
                          [screen = QPointer<ImportPaymentsScreen>(this)](const CheckoffMapping&) {
                              // Reads the same file again so that the preview follows the new
                              // mapping.
                              if (screen)
                                  screen->Read(screen->path_);
                          });
    }

    QPushButton* Button(const QString& text, const QString& name)
    {
        auto* button = new QPushButton(text);
        button->setObjectName(name);
        // Keeps Enter inside a dialog from pressing one of these buttons by default.
        button->setAutoDefault(false);
        return button;
    }

    void SetBusy(bool busy)
    {
        busy_ = busy;
        chooseButton_->setEnabled(!busy);
        // A correction sets the busy state without a stop flag, so Stop stays disabled for it.
        stopButton_->setEnabled(busy && cancel_ != nullptr);
        // Compares whole cents, because sums of doubles carry small errors: 0.1 + 0.2 is not
        // exactly 0.3, but both round to 30. Files without a remittance check pass, and so does
        // having no file, which the next condition handles.
        const bool addsUp =
            !file_ || !file_->preview.remittanceChecked ||
            std::llround(file_->preview.scheduleTotal * 100) == std::llround(file_->preview.remitted * 100);
        // Needs at least one row to post; `file_` is tested before it is used, so the order of the
        // conditions matters.
        postButton_->setEnabled(!busy && file_ && addsUp && Summarise(file_->preview).posting.count > 0);
        exportButton_->setEnabled(!busy && file_ && Summarise(file_->preview).byStatus.contains(RowStatus::Exception));
        const PreviewRow* current = CurrentRow();
        fixButton_->setEnabled(!busy && current && CanChoose(*current));
        leaveOutButton_->setEnabled(!busy && current && Posts(*current));
    }

    // The preview's row under the table's current line; the table lists the rows in order.
    const PreviewRow* CurrentRow() const
    {
        // The current row is -1 when nothing is selected, and while `Fill` rebuilds the table it
        // may not match the preview, so both bounds are checked. The returned pointer goes into
        // `file_` and must not be kept once its rows are replaced.
        const int row = table_->currentRow();
        if (!file_ || row < 0 || static_cast<std::size_t>(row) >= file_->preview.rows.size())
            return nullptr;
        return &file_->preview.rows[static_cast<std::size_t>(row)];
    }

    void FixCurrent()
    {
        const PreviewRow* row = CurrentRow();
        // Enter, F2 and a double click get here without passing the button, so its conditions are
        // checked again. The directory supplies the choices for the dialog, and without one there
        // is nothing to offer.
        if (busy_ || !row || !file_->directory)
            return;
        if (!CanChoose(*row)) {
            dialogs::ShowInformation(
                window_, QStringLiteral("Fix Line %1").arg(row->line),
                QStringLiteral("This row is %1: there is nothing to choose for it.").arg(Q(StatusName(row->status))));
            return;
        }
        // The dialog's callback keeps the index and not the row pointer, which would dangle if the
        // preview were replaced before the answer.
        const std::size_t index = static_cast<std::size_t>(table_->currentRow());
        ShowRowFixDialog(window_, *row, file_->directory,
                         [screen = QPointer<ImportPaymentsScreen>(this), index](const RowChoice& choice) {
                             if (screen)
                                 screen->ApplyFix(index, choice);
                         });
    }

    // The row checked again by the core with the clerk's choice, off the event thread (a check-off key is
    // looked up among the stored ones); the preview takes the outcome.
    void ApplyFix(std::size_t index, const RowChoice& choice)
    {
        // Time has passed since the dialog opened, so a task may be running or the file may have
        // fewer rows by now.
        if (busy_ || !file_ || index >= file_->preview.rows.size())
            return;
        SetBusy(true);
        // Works on its own copy of the preview. If the choice is refused, the copy is dropped and
        // the preview on screen is as it was.
        RunThenCallback(
            this,
            [preview = file_->preview, directory = file_->directory, index, choice]() mutable -> Result<Preview> {
                const WindowCalls bounded;
                if (auto applied = ApplyChoiceStored(preview, index, choice, *directory); !applied)
                    return std::unexpected(applied.error());
                return preview;
            },
            [this, index](Result<Preview> fixed) {
                SetBusy(false);
                if (!file_)
                    return;
                if (!fixed) {
                    dialogs::ShowInformation(window_, QStringLiteral("Import Payments"), Q(fixed.error().message));
                    return;
                }
                // Only the rows and what they post to: the remittance may have been typed meanwhile.
                file_->preview.rows = std::move(fixed->rows);
                file_->preview.members = std::move(fixed->members);
                file_->preview.loans = std::move(fixed->loans);
                // Redrawing clears the selection, so the corrected row is selected again
                // afterwards.
                Fill();
                ShowRow(index);
            });
    }

    void LeaveOutCurrent()
    {
        // A row is returned only when a file is loaded, which is why `file_` needs no test of its
        // own below.
        const PreviewRow* row = CurrentRow();
        if (busy_ || !row)
            return;
        // Noted before `Fill`, which empties the table and with it the current row.
        const int index = table_->currentRow();
        // Changes the preview directly on the calling thread, unlike a correction, which is
        // checked in the background.
        if (auto left = LeaveOut(file_->preview, static_cast<std::size_t>(index)); !left) {
            dialogs::ShowInformation(window_, QStringLiteral("Import Payments"), Q(left.error().message));
            return;
        }
        Fill();
        ShowRow(static_cast<std::size_t>(index));
    }

    // Brings the clerk back to the row just handled. The focus returns to the table so that Enter
    // and F2 work at once, and the buttons are recomputed for the row's new status.
    void ShowRow(std::size_t index)
    {
        if (static_cast<int>(index) < table_->rowCount()) {
            table_->setCurrentCell(static_cast<int>(index), 0);
            table_->scrollToItem(table_->item(static_cast<int>(index), 0));
        }
        table_->setFocus();
        SetBusy(busy_);
    }

    // The exceptions for follow-up, beside the other exports in the working folder.
    void ExportExceptions()
    {
        if (!file_)
            return;
        // Drops only the last extension: "june.2024.csv" is exported as
        // "import-exceptions-june.2024.csv".
        const QString stem = QFileInfo(Q(file_->fileName)).completeBaseName();
        const QString path = QDir::current().absoluteFilePath(QStringLiteral("import-exceptions-%1.csv").arg(stem));
        // `QSaveFile` writes to a temporary file and replaces the target only on `commit`, so a
        // failed export leaves an earlier one intact.
        QSaveFile out(path);
        const std::string text = ExceptionsCsv(file_->preview);
        if (!out.open(QIODevice::WriteOnly) || out.write(text.data(), static_cast<qint64>(text.size())) < 0 ||
            !out.commit()) {
            dialogs::ShowError(window_, out.errorString());
            return;
        }
        dialogs::ShowFileWritten(window_, QStringLiteral("Export Successful"),
                                 QStringLiteral("The exceptions are exported."), path);
    }

    void Read(std::string path)
    {
        if (busy_)
            return;
        // Stored before any check, because Map Columns needs the path even if this reading fails.
        path_ = path;
        cancel_.reset();
        // Doubles as the switch between the two kinds: the background task reads a paybill
        // statement when it is empty and a check-off schedule when it is set.
        std::optional<Remittance> remittance;
        const std::string employer = employer_->currentText().trimmed().toStdString();
        if (Checkoff()) {
            auto read = ReadRemittance();
            // With incomplete details the old preview is removed as well, so it cannot be posted
            // in place of the file just chosen. A problem with the remittance is reported before a
            // missing employer.
            if (!read || employer.empty()) {
                file_.reset();
                table_->setRowCount(0);
                summary_->setText(read ? QStringLiteral("Name the employer whose schedule this is.") : read.error());
                SetBusy(false);
                return;
            }
            remittance = *read;
        }
        // "Stop" ends the reading between its steps, as it ends a posting between rows.
        cancel_ = std::make_shared<std::atomic<bool>>(false);
        // Must follow the creation of the flag, since Stop is enabled only when `cancel_` exists.
        SetBusy(true);
        summary_->setText(QStringLiteral("Reading %1...").arg(Q(path)));
        RunThenCallback(
            this,
            [path, remittance, employer, stop = cancel_]() -> Result<FilePreview> {
                const WindowCalls bounded;
                if (!remittance)
                    return PreviewFile(path, {}, stop.get());
                // Two levels to unwrap: the load itself may fail, or succeed and find no mapping.
                // The second case tells the clerk which button to press.
                auto mapping = LoadMapping(employer);
                if (!mapping)
                    return std::unexpected(mapping.error());
                if (!*mapping)
                    return std::unexpected(
                        Error{Error::kInvalid, "No column mapping is saved for " + employer + ": press Map Columns."});
                return PreviewCheckoffFile(path, **mapping, *remittance, {}, stop.get());
            },
            [this](Result<FilePreview> file) {
                // Dropped before `SetBusy`, so a finished task leaves no flag behind for Stop to
                // act on.
                cancel_.reset();
                if (!file) {
                    file_.reset();
                    table_->setRowCount(0);
                    summary_->setText(Q(file.error().message));
                    SetBusy(false);
                    return;
                }
                file_ = std::move(*file);
                // The table is filled before the buttons are enabled, so they are judged against
                // the new rows.
                Fill();
                SetBusy(false);
            });
    }

    // Must be called with `file_` set. It redraws the table and the summary but not the buttons,
    // so callers finish with `SetBusy` or `ShowRow`.
    void Fill()
    {
        const Preview& preview = file_->preview;
        // Starts from an empty table, which keeps row numbers equal to the indices in
        // `preview.rows` on each redraw.
        table_->setRowCount(0);
        for (const PreviewRow& r : preview.rows) {
            const int row = table_->rowCount();
            table_->insertRow(row);
            table_->setItem(row, 0, Cell(QString::number(r.line)));
            table_->setItem(row, 1, Cell(Q(StatusName(r.status))));
            table_->setItem(row, 2, Cell(Q(r.member)));
            table_->setItem(row, 3, Cell(Q(ProductName(r.product))));
            table_->setItem(row, 4, Cell(Q(FormatAmount2(r.amount))));
            table_->setItem(row, 5, Cell(Q(r.reason)));
        }
        const Totals totals = Summarise(preview);
        QStringList lines{QStringLiteral("%1: %2").arg(Q(preview.kind), Q(file_->fileName))};
        QStringList statuses;
        for (const auto& [status, total] : totals.byStatus)
            statuses << TotalText(std::string(StatusName(status)).c_str(), total);
        lines << statuses.join(QStringLiteral(", "));
        QStringList products;
        for (const auto& [product, total] : totals.byProduct)
            products << TotalText(std::string(ProductName(product)).c_str(), total);
        // Left out when no product has a total, so the summary shows no empty "To post" line.
        if (!products.isEmpty())
            lines << QStringLiteral("To post: ") + products.join(QStringLiteral(", "));
        lines << TotalText("In the file", totals.file);
        if (preview.remittanceChecked) {
            // The same rounding to cents as in `SetBusy`, so this message and the Post button
            // agree. A schedule of 125000 against 124500 remitted is reported as differing by
            // 500.00.
            const bool same = std::llround(preview.scheduleTotal * 100) == std::llround(preview.remitted * 100);
            lines << QStringLiteral("Schedule total %1, remitted %2%3")
                         .arg(Q(FormatAmount2(preview.scheduleTotal)), Q(FormatAmount2(preview.remitted)),
                              same ? QString()
                                   : QStringLiteral(": they differ by %1; nothing can be posted until the difference "
                                                    "is found.")
                                         .arg(Q(FormatAmount2(std::fabs(preview.scheduleTotal - preview.remitted)))));
        }
        summary_->setText(lines.join(QLatin1Char('\n')));
    }

    void Post()
    {
        if (busy_ || !file_)
            return;
        // A fresh flag for each posting, so a Stop pressed during an earlier task cannot end this
        // one.
        cancel_ = std::make_shared<std::atomic<bool>>(false);
        SetBusy(true);
        progress_->setValue(0);
        PostOptions options;
        options.fileName = file_->fileName;
        options.sha256 = file_->sha256;
        // If nobody is signed in or the user is not found, `options.user` keeps its default and
        // the posting goes ahead.
        if (!CurrentUserID.IsZero())
            if (auto who = store::TryFindById<User>(CurrentUserID))
                options.user = who->FullName;
        // The bar may be destroyed while posting goes on. The weak pointer is tested inside the
        // queued call, on the thread where widgets live.
        const QPointer<QProgressBar> bar(progress_);
        options.progress = [cancel = cancel_, bar](std::size_t done, std::size_t total) {
            // Whole per cent, rounded down: 3 of 8 gives 300 / 8 = 37. An empty batch counts as
            // complete, which also avoids dividing by zero.
            const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
            // Widgets may only be touched on the main thread, so the value is queued to the
            // application object and posting does not wait for the bar.
            QMetaObject::invokeMethod(
                qApp,
                [bar, percent] {
                    if (bar)
                        bar->setValue(percent);
                },
                Qt::QueuedConnection);
            // False asks the posting to stop; this is how the Stop button reaches it.
            return !cancel->load();
        };
        // Takes a copy of the preview, so the posting works on the rows as they stood when Post
        // was pressed.
        RunThenCallback(
            this, [preview = file_->preview, options] { return PostPreview(preview, options); },
            [this](Result<BatchResult> batch) {
                cancel_.reset();
                // Has to come before the `Read` below, which returns at once while the screen is
                // busy.
                SetBusy(false);
                // Only a failure takes this branch. A posting ended with Stop is a normal result
                // with `cancelled` set and is reported with its counts.
                if (!batch) {
                    dialogs::ShowInformation(window_, QStringLiteral("Import Payments"),
                                             QStringLiteral("The import stopped: %1\nWhat was posted stays posted; "
                                                            "importing the file again posts the rest.")
                                                 .arg(Q(batch.error().message)));
                } else {
                    dialogs::ShowInformation(
                        window_, QStringLiteral("Import Payments"),
                        QStringLiteral("%1 %2 payment(s) (%3); %4 already posted, %5 exception(s).")
                            .arg(batch->cancelled ? QStringLiteral("Stopped after posting") : QStringLiteral("Posted"))
                            .arg(batch->posted)
                            .arg(Q(FormatAmount2(batch->postedAmount)))
                            .arg(batch->alreadyPosted)
                            .arg(batch->exceptions));
                }
                Read(path_); // the rows as they stand now
            });
    }

    QWidget* window_;
    QPushButton* chooseButton_ = nullptr;
    QPushButton* postButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* fixButton_ = nullptr;
    QPushButton* leaveOutButton_ = nullptr;
    QPushButton* mapButton_ = nullptr;
    QComboBox* kind_ = nullptr;
    QComboBox* employer_ = nullptr;
    QLineEdit* period_ = nullptr;
    QLineEdit* received_ = nullptr;
    QLineEdit* remitted_ = nullptr;
    QSpinBox* supplement_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* summary_ = nullptr;
    QTableWidget* table_ = nullptr;
    // The file last asked for, whether or not it could be read; mapping columns and the reading
    // after a posting use it.
    std::string path_;
    // Empty until a file has been read and again after a reading fails, so its presence means that
    // the table shows a valid preview.
    std::optional<FilePreview> file_;
    bool busy_ = false;
    // Shared with the background task and atomic, because the main thread sets it while the task
    // reads it.
    std::shared_ptr<std::atomic<bool>> cancel_;
};

} // namespace

// Returned without a parent widget; the caller takes it over by placing it in a layout or another
// widget.
QWidget* ImportPaymentsView(QWidget* window)
{
    return new ImportPaymentsScreen(window);
}

} // namespace kivora
