#include "helpers/accountSequence.h"

#include "utils/member.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

// Account numbers against the stored members: the highest one stored, the unique index that turns away
// a second desk's copy, and registration that takes the next number when it loses a race.

namespace kivora {
namespace {

std::optional<std::int64_t> ParseInteger(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

Result<std::int64_t> HighestStoredAccountNumber(std::string_view above)
{
    // Only the numbers travel, in one read; compared here as numbers, since the stored texts sort as text.
    BsonPtr filter = NewBson();
    if (!above.empty()) {
        bson_t range;
        bson_append_document_begin(filter.get(), "account.account-number", -1, &range);
        bson_append_utf8(&range, "$gt", -1, above.data(), static_cast<int>(above.size()));
        bson_append_document_end(filter.get(), &range);
    }
    const BsonPtr options(BCON_NEW("projection", "{", "account.account-number", BCON_INT32(1), "_id", BCON_INT32(0), "}"));
    std::int64_t highest = 0;
    auto read = FindEach(CollectionOf<Member>::name, filter.get(), options.get(), [&](const bson_t* doc) -> Status {
        bson_iter_t it, found;
        if (bson_iter_init(&it, doc) && bson_iter_find_descendant(&it, "account.account-number", &found) &&
            BSON_ITER_HOLDS_UTF8(&found)) {
            std::uint32_t len = 0;
            const char* text = bson_iter_utf8(&found, &len);
            const std::string_view number(text, len);
            if (!number.empty() && std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; }))
                if (const auto value = ParseInteger(number); value && *value > highest)
                    highest = *value;
        }
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    return highest;
}

bool EnsureAccountNumberIndex()
{
    mongoc_client_pool_t* pool = Client();
    if (!pool)
        return false;
    mongoc_client_t* client = mongoc_client_pool_pop(pool);
    BsonPtr command(BCON_NEW("createIndexes", BCON_UTF8("members"), "indexes", "[", "{", "key", "{",
                             "account.account-number", BCON_INT32(1), "}", "name",
                             BCON_UTF8("account.account-number_1"), "unique", BCON_BOOL(true), "}", "]"));
    bson_error_t error;
    const bool made =
        mongoc_client_command_simple(client, DatabaseName().c_str(), command.get(), nullptr, nullptr, &error);
    mongoc_client_pool_push(pool, client);
    return made;
}

Result<std::string> NextAccountNumber(const std::string& sequencePath)
{
    // Numbers this folder issued are at most its file's; only the stored ones sorting above it as text are
    // read. A longer number that sorts below it (another desk past 999999 while this one is not) is caught
    // by the unique index when added, and the next number taken.
    const std::string last = LastIssuedAccountNumber(sequencePath);
    auto highest = HighestStoredAccountNumber(last);
    if (!highest)
        return std::unexpected(highest.error());
    return NextAccountNumberFromJSON(sequencePath, *highest);
}

Status AddMemberWithAccountNumber(Member& member, const std::string& sequencePath)
{
    const bool indexed = EnsureAccountNumberIndex();
    // Desks racing in step would keep taking the same next number; a short random pause before each
    // retry breaks the step, so every desk gets its turn.
    thread_local std::minstd_rand jitter(static_cast<unsigned>(::getpid()) ^
                                         static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const auto pause = [](int attempt) {
        std::uniform_int_distribution<int> micros(0, 500 * (1 + std::min(attempt, 10)));
        std::this_thread::sleep_for(std::chrono::microseconds(micros(jitter)));
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!indexed) {
            BsonPtr filter(BCON_NEW("account.account-number", BCON_UTF8(member.Account.AccountNumber.c_str())));
            auto held = CountDocuments(CollectionOf<Member>::name, filter.get());
            if (!held)
                return std::unexpected(held.error());
            if (*held > 0) {
                auto next = NextAccountNumber(sequencePath);
                if (!next)
                    return std::unexpected(next.error());
                member.Account.AccountNumber = *next;
                continue;
            }
        }
        auto added = AddMember(member);
        if (added || !added.error().IsDuplicateKey())
            return added;
        // Another desk stored this number first: take the next one.
        pause(attempt);
        auto next = NextAccountNumber(sequencePath);
        if (!next)
            return std::unexpected(next.error());
        member.Account.AccountNumber = *next;
    }
    return std::unexpected(Error{Error::kDuplicateKey, "no free account number after 100 tries; try again"});
}

} // namespace kivora
