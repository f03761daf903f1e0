/*
 * Ties the generic `store` templates to `Share` and adds a per-member sum, leaving arguments,
 * results and failures as the store has them.
 */
#pragma once

#include "utils/queries.h"

namespace kivora {

inline Status AddShare(const Share& record)
{
    return store::Insert(record);
}
inline std::vector<Share> GetAllShares(Window window)
{
    return store::ReadAll<Share>(window);
}
inline Status UpdateShare(const Share& record)
{
    // Passes one complete record; use the overload below when the earlier copy is at hand.
    return store::Replace(record);
}
// Writes only the fields in which `after` differs from `before`, the copy the form started from.
inline Status UpdateShare(const Share& before, const Share& after)
{
    return store::UpdateChanged(before, after);
}
inline std::vector<Share> GetSharesPaginated(std::int64_t page, std::int64_t limit, Window w)
{
    return store::ReadPage<Share>(page, limit, w);
}
inline std::int64_t CountShares(Window w)
{
    return store::Count<Share>(w);
}
inline std::vector<Share> SearchShares(std::string_view searchText, Window window)
{
    return store::Search<Share>(searchText, window);
}
inline Status DeleteShare(const ObjectId& id, Window window)
{
    return store::Remove<Share>(id, window);
}
// Window first, then id; DeleteShare and TotalSharesByMemberId take the id first.
inline std::vector<Share> GetSharesByMember(Window window, const ObjectId& memberId)
{
    return store::FindByMember<Share>(window, memberId);
}
inline std::optional<SumResult> TotalSharesByMemberId(const ObjectId& memberId, Window window)
{
    // The collection is picked through CollectionOf<Share>, so the name is not repeated here. An
    // empty optional is possible and must be tested for.
    return TotalByMember(CollectionOf<Share>::name, memberId, window);
}

} // namespace kivora
