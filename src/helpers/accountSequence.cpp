#include "helpers/accountSequence.h"

#include "utils/member.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace kivora {
namespace {

namespace fs = std::filesystem;

Error FileError(const std::string& what, const std::string& path, int err)
{
    return {Error::kInvalid, what + " " + path + ": " + std::strerror(err)};
}

Error InvalidNumber()
{
    return {Error::kInvalid, "invalid account number in json"};
}

Result<AccountSequence> ReadSequence(const std::string& path)
{
    std::error_code ec;
    if (fs::status(path, ec).type() == fs::file_type::not_found)
        return AccountSequence{"000000"};

    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(FileError("open", path, errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::unexpected(FileError("read", path, errno));

    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(Error{Error::kDecode, e.what()});
    }
    if (!doc.is_object())
        return std::unexpected(Error{Error::kDecode, "account sequence: the file does not hold a JSON object"});

    AccountSequence sequence; // a missing key leaves the number empty, which does not convert below
    if (auto it = doc.find("last_account_number"); it != doc.end()) {
        if (!it->is_string())
            return std::unexpected(InvalidNumber());
        sequence.LastAccountNumber = it->get<std::string>();
    }
    return sequence;
}

// An optional sign followed by decimal digits, nothing else.
std::optional<std::int64_t> ParseInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt; // "+-5": one sign only
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Replaces the file whole: write a sibling, then rename it over the old one, so a failed write
// never leaves a truncated sequence behind.
Status WriteSequence(const std::string& path, const AccountSequence& sequence)
{
    const nlohmann::json doc = {{"last_account_number", sequence.LastAccountNumber}};
    const std::string text = doc.dump(2);
    // A name of this process's own: two programs in one folder never write into each other's file.
    static std::atomic<unsigned> counter{0};
    const std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return std::unexpected(FileError("open", temp, errno));
        out << text;
        out.flush();
        const bool written = static_cast<bool>(out);
        out.close();
        if (!written || !out) {
            const int err = errno;
            std::error_code ignored;
            fs::remove(temp, ignored);
            return std::unexpected(FileError("write", temp, err));
        }
    }
    std::error_code ec;
    using fs::perms;
    fs::permissions(temp, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, ec);
    if (!ec)
        fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(Error{Error::kInvalid, "write " + path + ": " + ec.message()});
    }
    return Ok();
}

// Holds an exclusive lock on the folder of the sequence file for as long as it lives. The folder, not the
// file: the file is replaced by a rename on every write, and a lock on it would stay with the old one.
class SequenceLock
{
public:
    explicit SequenceLock(const std::string& path)
    {
        const fs::path folder = fs::path(path).parent_path();
        name_ = folder.empty() ? std::string(".") : folder.string();
        fd_ = ::open(name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~SequenceLock()
    {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    SequenceLock(const SequenceLock&) = delete;
    SequenceLock& operator=(const SequenceLock&) = delete;

    std::optional<Error> Failed() const
    {
        if (fd_ >= 0)
            return std::nullopt;
        return FileError("lock", name_, error_);
    }

private:
    std::string name_;
    int fd_ = -1;
    int error_ = 0;
};

} // namespace

Result<std::string> NextAccountNumberFromJSON(const std::string& path)
{
    return NextAccountNumberFromJSON(path, 0);
}

Result<std::string> NextAccountNumberFromJSON(const std::string& path, std::int64_t atLeast)
{
    const SequenceLock lock(path);
    if (auto failed = lock.Failed())
        return std::unexpected(*failed);

    auto sequence = ReadSequence(path);
    if (!sequence)
        return std::unexpected(sequence.error());

    const auto last = ParseInteger(sequence->LastAccountNumber);
    if (!last || *last == std::numeric_limits<std::int64_t>::max())
        return std::unexpected(InvalidNumber());
    const std::int64_t from = std::max(*last, atLeast);
    if (from == std::numeric_limits<std::int64_t>::max())
        return std::unexpected(InvalidNumber());

    char next[32];
    std::snprintf(next, sizeof next, "%06" PRId64, from + 1);
    if (auto written = WriteSequence(path, AccountSequence{next}); !written)
        return std::unexpected(written.error());
    return std::string(next);
}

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
    std::string last;
    if (auto sequence = ReadSequence(sequencePath); sequence && ParseInteger(sequence->LastAccountNumber))
        last = sequence->LastAccountNumber;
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
