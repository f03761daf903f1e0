#pragma once

// Everything the screens need from the database, in one include.

#include "utils/business.h"
#include "utils/loanApplication.h"
#include "utils/loanRepayment.h"
#include "utils/logs.h"
#include "utils/member.h"
#include "utils/parameters.h"
#include "utils/salary.h"
#include "utils/savings.h"
#include "utils/shares.h"
#include "utils/user.h"
