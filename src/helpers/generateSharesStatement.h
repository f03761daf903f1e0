#pragma once

#include "models/objectid.h"
#include "models/records.h"
#include "utils/report.h"

#include <vector>

namespace kivora {

// Writes the member's shares statement under "reports/shares" and reports the outcome on `w`.
// `records` are the member's records, newest-created first; runs on a background thread.
void GenerateSharesStatementPDF(Window w, const std::vector<Share>& records, const ObjectId& memberID);

} // namespace kivora
