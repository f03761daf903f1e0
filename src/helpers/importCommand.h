#pragma once

// Payment files from the command line, for an office that fetches its paybill statement every evening:
//   kivora-finance --import FILE [--dry-run]
//   kivora-finance --import FILE --employer NAME --period YYYY-MM --remitted AMOUNT [--received DD-MM-YYYY]
//                  [--supplement N] [--dry-run]
// A check-off schedule is read through the column mapping saved for the employer on the screen; --received is
// the day the remittance reached the bank (today when not given).
// Prints the preview's counts and totals per status and product and the exceptions with their lines; without
// --dry-run posts what is ready and prints the batch's summary. Exit status: 0, 1 when the file or the
// database failed, 2 when any row is left as an exception.

#include <map>
#include <string>

namespace kivora {

inline constexpr int kImportExceptionsLeft = 2;

// `args` as the command line parsed them ("--import" → FILE, "--dry-run" → "", ...). Connects itself.
int RunImportCommand(const std::map<std::string, std::string>& args);

} // namespace kivora
