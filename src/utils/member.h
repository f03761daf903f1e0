#pragma once

#include "utils/queries.h"

namespace kivora {

inline Status AddMember(const Member& record)
{
    return store::Insert(record);
}
inline std::vector<Member> GetAllMembers(Window window)
{
    return store::ReadAll<Member>(window);
}
inline Status UpdateMember(const Member& record)
{
    return store::Replace(record);
}
// Writes only the fields in which `after` differs from `before`, the copy the form started from.
inline Status UpdateMember(const Member& before, const Member& after)
{
    return store::UpdateChanged(before, after);
}
inline std::vector<Member> GetMembersPaginated(std::int64_t page, std::int64_t limit, Window w)
{
    return store::ReadPage<Member>(page, limit, w);
}
inline std::int64_t CountMembers(Window w)
{
    return store::Count<Member>(w);
}
inline std::vector<Member> SearchMembers(std::string_view searchText, Window window)
{
    return store::Search<Member>(searchText, window);
}
inline Status DeleteMember(const ObjectId& id, Window window)
{
    return store::Remove<Member>(id, window);
}
inline Member GetMemberByID(const ObjectId& id, Window window)
{
    return store::FindById<Member>(id, window);
}
inline std::vector<Member> GetMembersByAccountType(Window window, std::string_view accountType)
{
    return FindWhere<Member>(window, "account.account-type", accountType);
}
// The other members (any but `member.ID`) with the same national ID number, or the same KRA PIN ignoring
// case, apart from spaces around them. Empty values are not compared.
Result<std::vector<Member>> FindMembersSharingIdentity(const Member& member);

inline Result<std::map<std::string, std::int64_t>> GetMembersAccountsStats(std::chrono::milliseconds timeout)
{
    return GroupCounts(CollectionOf<Member>::name, "$account.account-type", timeout);
}

} // namespace kivora
