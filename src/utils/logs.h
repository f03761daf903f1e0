#pragma once

#include "utils/queries.h"

namespace kivora {

// Entries are only ever added, by AddLog.
inline std::vector<Log> GetAllLogs(Window window)
{
    return store::ReadAll<Log>(window);
}
inline std::vector<Log> GetLogsPaginated(std::int64_t page, std::int64_t limit, Window w)
{
    return store::ReadPage<Log>(page, limit, w);
}
inline std::int64_t CountLogs(Window w)
{
    return store::Count<Log>(w);
}
inline std::vector<Log> SearchLogs(std::string_view searchText, Window window)
{
    return store::Search<Log>(searchText, window);
}

// Writes one activity-log entry stamped with the local clock reading. Note: action before status.
Status AddLog(const std::string& user, const std::string& title, const std::string& action, const std::string& status,
              Window window);

} // namespace kivora
