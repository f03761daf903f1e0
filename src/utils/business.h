/*
 * Gives business records their named operations by forwarding each call to the store templates
 * with the type fixed to Business. Reads show a failure on the window and return an empty result;
 * writes return a Status for the caller to report.
 */
#pragma once

#include "utils/queries.h"

namespace kivora {

inline Status AddBusiness(const Business& record)
{
    return store::Insert(record);
}
inline std::vector<Business> GetAllBusiness(Window window)
{
    return store::ReadAll<Business>(window);
}
// Sets every encoded field, so a value stored by another desk meanwhile is overwritten.
inline Status UpdateBusiness(const Business& record)
{
    return store::Replace(record);
}
// Writes only the fields in which `after` differs from `before`, the copy the form started from.
inline Status UpdateBusiness(const Business& before, const Business& after)
{
    return store::UpdateChanged(before, after);
}
inline std::vector<Business> GetBusinessPaginated(std::int64_t page, std::int64_t limit, Window w)
{
    return store::ReadPage<Business>(page, limit, w);
}
inline std::int64_t CountBusiness(Window w)
{
    return store::Count<Business>(w);
}
inline std::vector<Business> SearchBusiness(std::string_view searchText, Window window)
{
    return store::Search<Business>(searchText, window);
}
inline Status DeleteBusiness(const ObjectId& id, Window window)
{
    return store::Remove<Business>(id, window);
}
inline std::vector<Business> GetBusinessByMember(Window window, const ObjectId& memberId)
{
    return store::FindByMember<Business>(window, memberId);
}

} // namespace kivora
