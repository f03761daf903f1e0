#include "views/exports.h"

#include "helpers/exports.h"
#include "utils/store.h"
#include "views/async.h"
#include "views/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QProgressBar>
#include <QSaveFile>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstring>

namespace kivora {
namespace {

struct Outcome
{
    enum class Failed { Nothing, Creating, Writing } failed = Failed::Nothing;
    QString error;
};

// The records have been read on a background task (see Export below); the file is written on
// another. The file is written beside the target and renamed over it only when complete, so a failed
// export leaves any earlier file as it was. A register that could not be read (no server) is not an
// empty one: its error is shown and nothing is written.
template <class R>
void RunExport(QWidget* window, Result<std::vector<R>> read, std::shared_ptr<const CsvExport<R>> csvExport)
{
    if (!read) {
        ShowError(window, read.error().message);
        return;
    }
    std::vector<R> records = std::move(*read);
    if (csvExport->emptyCheck && records.empty()) {
        dialogs::ShowInformation(window, "Export Failed", "No data to export");
        return;
    }

    auto* bar = new QProgressBar;
    bar->setObjectName("exportProgress");
    bar->setRange(0, std::max(1, static_cast<int>(records.size())));
    bar->setValue(0);
    bar->setMinimumWidth(260);
    const QPointer<QProgressBar> progress(bar);
    const QPointer<QDialog> progressDialog =
        dialogs::ShowCustom(window, QString::fromUtf8(csvExport->progressTitle), "Cancel", bar);

    // Resolved now: the working directory at the moment of the export is where the file goes.
    const QString path = QDir::current().absoluteFilePath(QString::fromUtf8(csvExport->fileName));
    auto task = [csvExport, records = std::move(records), path, progress]() {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return Outcome{Outcome::Failed::Creating, file.errorString()};
        // Hand at most a few hundred progress steps to the event thread, however long the register.
        const std::size_t step = std::max<std::size_t>(1, records.size() / 200);
        auto written = WriteCsv(file, *csvExport, records, [&](std::size_t k, std::size_t n) {
            if (k != n && k % step != 0)
                return;
            QMetaObject::invokeMethod(
                qApp,
                [progress, k] {
                    if (progress)
                        progress->setValue(static_cast<int>(k));
                },
                Qt::QueuedConnection);
        });
        if (!written) {
            file.cancelWriting();
            return Outcome{Outcome::Failed::Writing, QString::fromStdString(written.error().message)};
        }
        // commit() does not report a buffer that could not be written out (a full disk): flush first.
        errno = 0;
        if (!file.flush()) {
            const int code = errno;
            file.cancelWriting();
            return Outcome{Outcome::Failed::Writing,
                           "write " + path + ": " + (code ? QString::fromLocal8Bit(std::strerror(code)) : file.errorString())};
        }
        if (!file.commit())
            return Outcome{Outcome::Failed::Writing, file.errorString()};
        return Outcome{};
    };
    RunThenCallback(window, std::move(task), [window, csvExport, progressDialog](const Outcome& outcome) {
        if (outcome.failed == Outcome::Failed::Creating) {
            // Nothing was written; the progress dialog stays until the operator dismisses it.
            dialogs::ShowError(window, outcome.error);
            return;
        }
        if (progressDialog)
            progressDialog->close();
        if (outcome.failed == Outcome::Failed::Writing) {
            dialogs::ShowError(window, outcome.error);
            return;
        }
        dialogs::ShowInformation(window, "Export Successful", QString::fromUtf8(csvExport->successText));
    });
}

// The whole register is read off the event thread, so a long one leaves the window responsive; the
// export goes on on the event thread with the records, as long as the window is still there.
template <class R> void Export(QWidget* window)
{
    RunThenCallback(
        window, [] { return store::TryReadAll<R>(); },
        [window](Result<std::vector<R>> read) {
            // The registers' exports are static: shared without an owner.
            RunExport(window, std::move(read), std::shared_ptr<const CsvExport<R>>(std::shared_ptr<void>(), &ExportOf<R>()));
        });
}

// A computed table's line, written as it is.
struct TableLine
{
    std::vector<std::string> fields;
};

std::vector<std::string> FieldsOf(const TableLine& line)
{
    return line.fields;
}

// The texts of an export made at run time, kept alive with it.
struct TableExport
{
    std::string fileName, progressTitle, successText;
    CsvExport<TableLine> csvExport;
};

} // namespace

void ExportToCSV(QWidget* window)
{
    Export<Member>(window);
}

void ExportSharesToCSV(QWidget* window)
{
    Export<Share>(window);
}

void ExportSavingsToCSV(QWidget* window)
{
    Export<Saving>(window);
}

void ExportSalariesToCSV(QWidget* window)
{
    Export<Salary>(window);
}

void ExportBusinessRecordsToCSV(QWidget* window)
{
    Export<Business>(window);
}

void ExportLoanApplicationsToCSV(QWidget* window)
{
    Export<LoanApplication>(window);
}

void ExportLoanRepaymentsToCSV(QWidget* window)
{
    Export<LoanRepayment>(window);
}

void ExportLogsToCSV(QWidget* window)
{
    Export<Log>(window);
}

void ExportUsersToCSV(QWidget* window)
{
    Export<User>(window);
}

void ExportLinesToCSV(QWidget* window, const std::string& fileName, const std::string& progressTitle,
                      const std::string& successText, std::vector<std::vector<std::string>> lines)
{
    auto table = std::make_shared<TableExport>();
    table->fileName = fileName;
    table->progressTitle = progressTitle;
    table->successText = successText;
    std::vector<TableLine> rows;
    if (!lines.empty()) {
        table->csvExport.header = std::move(lines.front());
        rows.reserve(lines.size() - 1);
        for (std::size_t i = 1; i < lines.size(); ++i)
            rows.push_back({std::move(lines[i])});
    }
    table->csvExport.fileName = table->fileName;
    table->csvExport.progressTitle = table->progressTitle;
    table->csvExport.successText = table->successText;
    table->csvExport.emptyCheck = false;
    table->csvExport.row = &FieldsOf;
    RunExport<TableLine>(window, std::move(rows), std::shared_ptr<const CsvExport<TableLine>>(table, &table->csvExport));
}

} // namespace kivora
