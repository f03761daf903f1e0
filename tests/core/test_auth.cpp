// bcrypt hashes, registration, login, password change and the role check.

#include "auth/auth.h"
#include "support/db_fixture.h"
#include "utils/store.h"

namespace kivora {
namespace {

// The 60 characters are the 7 of the prefix, 22 of salt and 31 of digest. The cost and the salt
// travel inside the hash, so checking needs nothing else stored.
TEST(Bcrypt, HashesAre2aCost10AndVerify)
{
    const auto hash = HashPassword("s3cret!");
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->size(), 60u);
    EXPECT_TRUE(hash->starts_with("$2a$10$"));
    EXPECT_TRUE(CheckPasswordHash("s3cret!", *hash));
    EXPECT_FALSE(CheckPasswordHash("s3cret", *hash));
    EXPECT_NE(*HashPassword("s3cret!"), *hash); // salted
}

// The costs here are 5 and 6, while HashPassword writes 10: the check has to take the cost from
// the hash it is given.
TEST(Bcrypt, PublishedVectorsVerify)
{
    // From the OpenBSD / crypt_blowfish test vectors.
    EXPECT_TRUE(CheckPasswordHash("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
    EXPECT_TRUE(CheckPasswordHash("", "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s."));
    EXPECT_FALSE(CheckPasswordHash("U*V", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
}

// bcrypt itself takes in no more than 72 bytes. With silent truncation p73 would match the hash of
// p72, as their first 72 bytes are equal, so both hashing and checking have to look at the length.
TEST(Bcrypt, SeventyTwoBytesAtMostNeverTruncated)
{
    const std::string p72(72, 'a');
    const std::string p73(73, 'a');
    const auto hash = HashPassword(p72);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(CheckPasswordHash(p72, *hash));
    EXPECT_FALSE(CheckPasswordHash(p73, *hash)); // a longer password is not the same password
    const auto refused = HashPassword(p73);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("72"), std::string::npos);
    // Multi-byte characters count in bytes: 36 × "é" is 72 bytes, one more is too long.
    std::string accents;
    for (int i = 0; i < 36; ++i)
        accents += "é";
    EXPECT_TRUE(HashPassword(accents));
    EXPECT_FALSE(HashPassword(accents + "x"));
}

// An unusable hash gives false, not an error. The last one has a proper prefix followed by
// characters outside bcrypt's alphabet.
TEST(Bcrypt, InvalidHashesNeverMatch)
{
    for (const char* bad :
         {"", "plain", "$2a$10$short", "$2a$10$!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"})
        EXPECT_FALSE(CheckPasswordHash("plain", bad)) << bad;
}

// Adds nothing to DbTest; it gives the account tests a suite name of their own and the database
// fixture.
class Accounts : public testing::DbTest
{
};

TEST_F(Accounts, RegisterStoresAHashAndLoginChecksIt)
{
    ASSERT_TRUE(Register("wanjiku", "Wanjiku Kamau", "User", "+254700000001", "pass123"));
    const auto users = GetAllUsers(nullptr);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].Password.size(), 60u);
    EXPECT_EQ(users[0].Password.find("pass123"), std::string::npos);
    EXPECT_EQ(users[0].Image, "");

    const auto user = Login("wanjiku", "pass123");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->FullName, "Wanjiku Kamau");

    struct Case
    {
        const char* username;
        const char* password;
    };
    // A wrong password, a different case, an unknown name and an empty password all answer alike,
    // so a caller cannot tell from the error whether a username exists.
    for (const Case c :
         {Case{"wanjiku", "wrong"}, Case{"Wanjiku", "pass123"}, Case{"nobody", "pass123"}, Case{"wanjiku", ""}}) {
        SCOPED_TRACE(c.username);
        const auto refused = Login(c.username, c.password);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().IsNotFound()); // one and the same error for all
    }
}

TEST_F(Accounts, DuplicateUsernameIsRefusedByTheDatabase)
{
    ASSERT_TRUE(Register("admin", "First", "Admin", "+254", "a"));
    // Everything but the username differs from the first registration, so the username alone
    // causes the duplicate-key error.
    const Status second = Register("admin", "Second", "User", "+254", "b");
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().IsDuplicateKey()) << second.error().code << " " << second.error().message;
    EXPECT_EQ(CountUsers(nullptr), 1);
    EXPECT_TRUE(Register("Admin", "Third", "User", "+254", "c")); // usernames are case-sensitive
    // The 73-byte password is refused before a user is stored, which the unchanged count of 2
    // below confirms.
    EXPECT_FALSE(Register("long", "Long", "User", "+254", std::string(73, 'x')));
    EXPECT_EQ(CountUsers(nullptr), 2);
}

TEST_F(Accounts, StoredHashThatIsNotBcryptFailsLoginAsNotFound)
{
    // Inserted directly, because Register would hash the password. The stored text equals the one
    // typed at login, so a plain comparison of the two would wrongly let the user in.
    User user{ObjectId::New(), "broken", "Broken", "+254", "User", "not-a-hash", ""};
    ASSERT_TRUE(store::Insert(user));
    const auto login = Login("broken", "not-a-hash");
    ASSERT_FALSE(login);
    EXPECT_TRUE(login.error().IsNotFound());
}

TEST_F(Accounts, PasswordChangeAndRoleCheck)
{
    ASSERT_TRUE(Register("jane", "Jane", "Admin", "+254", "old"));
    ASSERT_TRUE(Register("tom", "Tom", "Admin ", "+254", "x"));
    const User jane = *Login("jane", "old");
    ASSERT_TRUE(UpdateUserPassword(jane.ID, "new", nullptr));
    EXPECT_FALSE(Login("jane", "old"));
    EXPECT_TRUE(Login("jane", "new"));
    EXPECT_EQ(GetUserByID(jane.ID, nullptr).FullName, "Jane"); // nothing else changed
    // The refused change must leave the stored hash alone: the login after it still works with the
    // password set before.
    EXPECT_FALSE(UpdateUserPassword(jane.ID, std::string(73, 'x'), nullptr));
    EXPECT_TRUE(Login("jane", "new"));

    EXPECT_TRUE(IsAdmin(jane.ID, nullptr));
    EXPECT_FALSE(IsAdmin(Login("tom", "x")->ID, nullptr)); // "Admin " is not "Admin"
    // TakeShown also clears what it returns: the two later calls each find one error, not a
    // growing total. An ordinary "no" from IsAdmin shows no error, but an id that belongs to no
    // user does.
    EXPECT_TRUE(testing::TakeShown().errors.empty());
    EXPECT_FALSE(IsAdmin(ObjectId{}, nullptr));
    EXPECT_EQ(testing::TakeShown().errors.size(), 1u);
    EXPECT_FALSE(UpdateUserPassword(ObjectId::New(), "x", nullptr));
    EXPECT_EQ(testing::TakeShown().errors.size(), 1u);
}

} // namespace
} // namespace kivora
