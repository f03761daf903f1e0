#pragma once

#include "models/objectid.h"
#include "models/records.h"
#include "utils/report.h"

#include <vector>

namespace kivora {

// Writes the member's savings statement under "reports/savings" and reports the outcome on `w`.
// `records` are the member's records, newest-created first; runs on a background thread.
void GenerateSavingsStatementPDF(Window w, const std::vector<Saving>& records, const ObjectId& memberID);

} // namespace kivora
