#pragma once

// What each register's CSV export writes: its file, its texts and its columns, as data.
// The export flow (views/exports) reads the records and runs WriteCsv on a background task.

#include "helpers/csv.h"
#include "models/records.h"
#include "utils/error.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

namespace kivora {

template <class R> struct CsvExport
{
    std::string_view fileName;      // in the working directory
    std::string_view progressTitle; // of the progress dialog
    std::string_view successText;   // of "Export Successful"
    bool emptyCheck;                // refuse with "No data to export" when there is nothing
    std::vector<std::string> header;
    std::vector<std::string> (*row)(const R&);
};

template <class R> const CsvExport<R>& ExportOf();
template <> const CsvExport<Member>& ExportOf<Member>();
template <> const CsvExport<Share>& ExportOf<Share>();
template <> const CsvExport<Saving>& ExportOf<Saving>();
template <> const CsvExport<Salary>& ExportOf<Salary>();
template <> const CsvExport<Business>& ExportOf<Business>();
template <> const CsvExport<LoanApplication>& ExportOf<LoanApplication>();
template <> const CsvExport<LoanRepayment>& ExportOf<LoanRepayment>();
template <> const CsvExport<Log>& ExportOf<Log>();
template <> const CsvExport<User>& ExportOf<User>();

// After the k-th of n rows.
using CsvProgress = std::function<void(std::size_t k, std::size_t n)>;

// The device's complaint as an error, for a line it refused.
Error DeviceError(const QIODevice& out);

// Writes the header line, then one line per record; stops at the first line the device refuses.
template <class R>
Status WriteCsv(QIODevice& out, const CsvExport<R>& csvExport, const std::vector<R>& records,
                const CsvProgress& progress = {})
{
    if (!csv::WriteLine(out, csvExport.header))
        return std::unexpected(DeviceError(out));
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (!csv::WriteLine(out, csvExport.row(records[k])))
            return std::unexpected(DeviceError(out));
        if (progress)
            progress(k + 1, records.size());
    }
    return Ok();
}

} // namespace kivora
