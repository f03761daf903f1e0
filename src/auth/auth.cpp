/*
 * Hashes and checks passwords with bcrypt and ties them to the stored users: registration and
 * password changes store a fresh hash, and login checks the given password against the stored one.
 * The role checks load the user by ID on each call, so they judge the role in the database rather
 * than one remembered by the caller. Failures travel as Result or Status values, and Botan's
 * exceptions are caught here.
 */
#include "auth/auth.h"

#include "utils/user.h"

#include <botan/bcrypt.h>
#include <botan/system_rng.h>

namespace kivora {

// The limit is in bytes, not characters: 24 three-byte UTF-8 characters make 72 bytes and pass, 25
// are refused.
Result<std::string> HashPassword(const std::string& password)
{
    if (password.size() > kBcryptMaxPasswordBytes)
        return std::unexpected(Error{Error::kInvalid, "bcrypt: password length exceeds 72 bytes"});
    try {
        Botan::System_RNG rng;
        // Work factor 10 means 2^10 = 1024 key-setup rounds. The salt is random, so hashing one
        // password twice gives different strings; compare through CheckPasswordHash, never by
        // equality.
        return Botan::generate_bcrypt(password, rng, 10, 'a');
    } catch (const std::exception& e) {
        return std::unexpected(Error{Error::kInvalid, std::string("bcrypt: ") + e.what()});
    }
}

bool CheckPasswordHash(const std::string& password, const std::string& hash)
{
    // HashPassword refuses such passwords, so none of its hashes can belong to one.
    if (password.size() > kBcryptMaxPasswordBytes)
        return false;
    try {
        return Botan::check_bcrypt(password, hash);
    } catch (const std::exception&) {
        return false; // not a bcrypt hash at all
    }
}

Status Register(const std::string& username, const std::string& fullname, const std::string& role,
                const std::string& phone, const std::string& password)
{
    // Hashing comes first, so a refused password leaves nothing written.
    auto hash = HashPassword(password);
    if (!hash)
        return std::unexpected(hash.error());
    User user;
    user.ID = ObjectId::New();
    user.Username = username;
    user.FullName = fullname;
    user.Role = role;
    user.Phone = phone;
    user.Password = std::move(*hash);
    return store::Insert(user);
}

Result<User> Login(const std::string& username, const std::string& password)
{
    BsonPtr filter = NewBson();
    bson_append_utf8(filter.get(), "username", -1, username.data(), static_cast<int>(username.size()));
    BsonPtr options(BCON_NEW("limit", BCON_INT64(1)));
    auto found = store::TryFind<User>(filter.get(), options.get());
    if (!found)
        return std::unexpected(found.error());
    // The empty test must come first, since front() needs an element. An unknown username and a
    // wrong password give the same NotFound, while a failed query keeps its own error.
    if (found->empty() || !CheckPasswordHash(password, found->front().Password))
        return std::unexpected(Error::NotFound());
    return std::move(found->front());
}

Status UpdateUserPassword(const ObjectId& userID, const std::string& password, Window window)
{
    auto hash = HashPassword(password);
    if (!hash)
        return std::unexpected(hash.error());
    const BsonPtr filter = IdFilter(userID);
    // $set replaces the password field alone and leaves the rest of the user document as it was.
    BsonPtr update(BCON_NEW("$set", "{", "password", BCON_UTF8(hash->c_str()), "}"));
    auto status = UpdateOne(CollectionOf<User>::name, filter.get(), update.get());
    if (!status)
        ShowError(window, status.error().message);
    return status;
}

// False means either a different role or a failed lookup; the failed lookup is also shown in the
// window.
bool IsAdmin(const ObjectId& userID, Window window)
{
    auto user = store::TryFindById<User>(userID);
    if (!user) {
        ShowError(window, user.error().message);
        return false;
    }
    return user->Role == "Admin";
}

// Shows nothing itself; the caller gets the user or an error. `what` completes the sentence:
// "delete a member" gives "Only an administrator can delete a member."
Result<User> RequireAdmin(const ObjectId& userID, const std::string& what)
{
    const Error refused{Error::kInvalid, "Only an administrator can " + what + "."};
    if (userID.IsZero())
        return std::unexpected(refused);
    auto user = store::TryFindById<User>(userID);
    // A missing user is refused like a non-administrator, but other errors pass through, so a
    // database failure is not reported as a lack of rights.
    if (!user)
        return user.error().IsNotFound() ? std::unexpected(refused) : std::unexpected(user.error());
    if (user->Role != "Admin")
        return std::unexpected(refused);
    return std::move(*user);
}

} // namespace kivora
