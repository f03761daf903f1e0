/*
 * Builds one activity-log record under a fresh id and inserts it, handing the insert's status back
 * to the caller unchanged.
 */
#include "utils/logs.h"

namespace kivora {

Status AddLog(const std::string& user, const std::string& title, const std::string& action, const std::string& status,
              Window)
{
    Log entry;
    entry.ID = ObjectId::New();
    entry.Title = title;
    entry.User = user;
    entry.Status = status;
    entry.Action = action;
    entry.CreatedAt = NowStamp();
    return store::Insert(entry);
}

} // namespace kivora
