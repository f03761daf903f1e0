#pragma once

#include "utils/queries.h"

namespace kivora {

// Users are added by Register (auth).
inline std::vector<User> GetAllUsers(Window window)
{
    return store::ReadAll<User>(window);
}
inline std::vector<User> GetUsersPaginated(std::int64_t page, std::int64_t limit, Window w)
{
    return store::ReadPage<User>(page, limit, w);
}
inline std::int64_t CountUsers(Window w)
{
    return store::Count<User>(w);
}
inline std::vector<User> SearchUsers(std::string_view searchText, Window window)
{
    return store::Search<User>(searchText, window);
}
inline Status UpdateUser(const User& record)
{
    return store::Replace(record);
}
// Writes only the fields in which `after` differs from `before`, the copy the form started from.
inline Status UpdateUser(const User& before, const User& after)
{
    return store::UpdateChanged(before, after);
}
inline Status DeleteUser(const ObjectId& id, Window window)
{
    return store::Remove<User>(id, window);
}
inline User GetUserByID(const ObjectId& id, Window window)
{
    return store::FindById<User>(id, window);
}
// Users whose role is exactly "Admin".
inline Result<std::int64_t> CountAdmins()
{
    BsonPtr filter(BCON_NEW("role", BCON_UTF8("Admin")));
    return CountDocuments(CollectionOf<User>::name, filter.get());
}

} // namespace kivora
