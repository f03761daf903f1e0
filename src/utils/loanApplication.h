#pragma once

#include "utils/queries.h"

namespace kivora {

inline Status AddLoanApplication(const LoanApplication& record)
{
    return store::Insert(record);
}
inline std::vector<LoanApplication> GetAllLoanApplication(Window window)
{
    return store::ReadAll<LoanApplication>(window);
}
inline Status UpdateLoanApplication(const LoanApplication& record)
{
    return store::Replace(record);
}
// An edit: writes only the fields in which `after` differs from `before` (the copy the form started from).
// A changed amount moves the balance by the change, with "$inc" against the amount stored now, so the
// repayments recorded meanwhile stay taken off; the balance itself is never written back. The guarantors the
// form added and removed are applied to the list stored now, so one another desk added meanwhile stays.
Status UpdateLoanApplication(const LoanApplication& before, const LoanApplication& after);
inline std::vector<LoanApplication> GetLoanApplicationsPaginated(std::int64_t page, std::int64_t limit, Window w)
{
    return store::ReadPage<LoanApplication>(page, limit, w);
}
inline std::int64_t CountLoanApplication(Window w)
{
    return store::Count<LoanApplication>(w);
}
inline std::vector<LoanApplication> SearchLoanApplication(std::string_view searchText, Window window)
{
    return store::Search<LoanApplication>(searchText, window);
}
inline Status DeleteLoanApplication(const ObjectId& id, Window window)
{
    return store::Remove<LoanApplication>(id, window);
}
inline std::vector<LoanApplication> GetActiveLoanApplications(Window window)
{
    return FindWhere<LoanApplication>(window, "status", "Active");
}
inline Result<std::map<std::string, std::int64_t>> GetLoanApplicationsStats(std::chrono::milliseconds timeout)
{
    return GroupCounts(CollectionOf<LoanApplication>::name, "$status", timeout);
}

} // namespace kivora
