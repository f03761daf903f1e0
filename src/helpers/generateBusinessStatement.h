#pragma once

#include "models/objectid.h"
#include "models/records.h"
#include "utils/report.h"

#include <vector>

namespace kivora {

// Writes the member's business statement under "reports/business" and reports the outcome on `w`.
// `records` are the member's records, newest-created first; runs on a background thread.
void GenerateBusinessStatementPDF(Window w, const std::vector<Business>& records, const ObjectId& memberID);

} // namespace kivora
