#pragma once

// "export to csv" of each register: every record, read now, written to its file in the working
// directory on a background task behind a progress dialog. Each returns at once.

class QWidget;

namespace kivora {

void ExportToCSV(QWidget* window); // members
void ExportSharesToCSV(QWidget* window);
void ExportSavingsToCSV(QWidget* window);
void ExportSalariesToCSV(QWidget* window);
void ExportBusinessRecordsToCSV(QWidget* window);
void ExportLoanApplicationsToCSV(QWidget* window);
void ExportLoanRepaymentsToCSV(QWidget* window);
void ExportLogsToCSV(QWidget* window);
void ExportUsersToCSV(QWidget* window);

} // namespace kivora
