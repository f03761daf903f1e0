#pragma once

#include "models/objectid.h"
#include "models/records.h"
#include "utils/report.h"

#include <vector>

namespace kivora {

// Writes the member's salary statement under "reports/salary" and reports the outcome on `w`.
// `records` are the member's records, newest-created first; runs on a background thread.
void GenerateSalaryStatementPDF(Window w, const std::vector<Salary>& records, const ObjectId& memberID);

} // namespace kivora
