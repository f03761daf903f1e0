#pragma once

// User accounts: bcrypt hashes, registration, login, password change and the role check.

#include "models/records.h"
#include "utils/error.h"
#include "utils/report.h"

#include <string>

namespace kivora {

inline constexpr std::size_t kBcryptMaxPasswordBytes = 72;

// bcrypt "$2a$", cost 10. A password longer than 72 bytes is refused, never cut short.
Result<std::string> HashPassword(const std::string& password);
bool CheckPasswordHash(const std::string& password, const std::string& hash);

Status Register(const std::string& username, const std::string& fullname, const std::string& role,
                const std::string& phone, const std::string& password);
// A wrong password and an unknown username give the same not-found error.
Result<User> Login(const std::string& username, const std::string& password);
Status UpdateUserPassword(const ObjectId& userID, const std::string& password, Window window);
bool IsAdmin(const ObjectId& userID, Window window);
// The stored user when their role is "Admin"; for anybody else (no user at all included) a refusal saying
// that only an administrator may do `what`. For the core's own check on what only an administrator does,
// whatever screen or command asked.
Result<User> RequireAdmin(const ObjectId& userID, const std::string& what);

} // namespace kivora
