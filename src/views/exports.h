#pragma once

// "export to csv" of each register: every record, read now, written to its file in the working
// directory on a background task behind a progress dialog. Each returns at once.

#include <string>
#include <vector>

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

// A table computed beforehand (a report), written the same way: the first line is the header, each field
// through the CSV writer's formula guard, to `fileName` in the working directory, behind a progress dialog
// titled `progressTitle`, then "Export Successful" with `successText`.
void ExportLinesToCSV(QWidget* window, const std::string& fileName, const std::string& progressTitle,
                      const std::string& successText, std::vector<std::vector<std::string>> lines);

} // namespace kivora
