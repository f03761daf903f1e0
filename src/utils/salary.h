/*
 * Fixes the record type of the generic `store` templates to `Salary` and hands back their answers
 * unchanged, so a failure reaches the caller just as the store reports it.
 */
#pragma once

#include "utils/queries.h"

namespace kivora {

inline Status AddSalary(const Salary& record)
{
    return store::Insert(record);
}
inline std::vector<Salary> GetAllSalary(Window window)
{
    return store::ReadAll<Salary>(window);
}
inline Status UpdateSalary(const Salary& record)
{
    // Hands over the whole record, unlike the two-argument overload below, which needs the earlier
    // copy as well.
    return store::Replace(record);
}
// Writes only the fields in which `after` differs from `before`, the copy the form started from.
inline Status UpdateSalary(const Salary& before, const Salary& after)
{
    return store::UpdateChanged(before, after);
}
inline std::vector<Salary> GetSalaryPaginated(std::int64_t page, std::int64_t limit, Window w)
{
    return store::ReadPage<Salary>(page, limit, w);
}
inline std::int64_t CountSalary(Window w)
{
    return store::Count<Salary>(w);
}
inline std::vector<Salary> SearchSalary(std::string_view searchText, Window window)
{
    return store::Search<Salary>(searchText, window);
}
inline Status DeleteSalary(const ObjectId& id, Window window)
{
    return store::Remove<Salary>(id, window);
}
// The window comes first here and the id second, the reverse of DeleteSalary.
inline std::vector<Salary> GetSalariesByMember(Window window, const ObjectId& memberId)
{
    return store::FindByMember<Salary>(window, memberId);
}

} // namespace kivora
