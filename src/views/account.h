#pragma once

// A member's whole account on one page, the consolidated statement requested from it, and the check
// of a statement against the activity log.

#include "models/records.h"

class QWidget;

namespace kivora {

// "Account": the member's details, what they hold of each kind, their loans with repayments and
// guarantors, the loans they guarantee, and the consolidated statement for a range of dates.
// Everything is read in the background; the dialog opens at once.
void showMemberAccount(QWidget* window, const Member& member);

// "Verify a statement": the serial typed in shows what was issued under it; a PDF chosen or dropped
// is compared with the SHA-256 kept in the log.
void showVerifyStatement(QWidget* window);

} // namespace kivora
