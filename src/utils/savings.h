/*
 * Binds the generic `store` templates to `Saving` and adds a per-member sum, passing arguments and
 * results through without checks of its own.
 */
#pragma once

#include "utils/queries.h"

namespace kivora {

inline Status AddSaving(const Saving& record)
{
    return store::Insert(record);
}
inline std::vector<Saving> GetAllSavings(Window window)
{
    return store::ReadAll<Saving>(window);
}
inline Status UpdateSaving(const Saving& record)
{
    // Takes the whole record; the overload below compares two copies instead.
    return store::Replace(record);
}
// Writes only the fields in which `after` differs from `before`, the copy the form started from.
inline Status UpdateSaving(const Saving& before, const Saving& after)
{
    return store::UpdateChanged(before, after);
}
inline std::vector<Saving> GetSavingsPaginated(std::int64_t page, std::int64_t limit, Window w)
{
    return store::ReadPage<Saving>(page, limit, w);
}
inline std::int64_t CountSavings(Window w)
{
    return store::Count<Saving>(w);
}
inline std::vector<Saving> SearchSavings(std::string_view searchText, Window window)
{
    return store::Search<Saving>(searchText, window);
}
inline Status DeleteSaving(const ObjectId& id, Window window)
{
    return store::Remove<Saving>(id, window);
}
// Window first, then id; TotalSavingsByMemberId below takes the same two the other way round.
inline std::vector<Saving> GetSavingsByMember(Window window, const ObjectId& memberId)
{
    return store::FindByMember<Saving>(window, memberId);
}
inline std::optional<SumResult> TotalSavingsByMemberId(const ObjectId& memberId, Window window)
{
    // TotalByMember is told the collection by name, not by record type. The result is optional, so
    // test it before reading the sum.
    return TotalByMember(CollectionOf<Saving>::name, memberId, window);
}

} // namespace kivora
