// The account-number sequence file: exact bytes, padding, rollover past six digits, and a file
// that cannot be used is an error that leaves it untouched.

#include "helpers/accountSequence.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora {
namespace {

namespace fs = std::filesystem;

// Each test works in a temporary folder named after the process id and the test, so test processes
// running side by side do not meet in one sequence file. The file itself is not made here: a test
// that skips Write starts with no file at all.
class AccountSequenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kivora-seq-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "account_seq.json").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
    // the text is on disk before the caller goes on.
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // No value means the file could not be opened; an empty string means it is there but empty. A
    // malformed-file case relies on that difference.
    std::optional<std::string> Read() const
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The mask keeps the set-id and sticky bits too, so comparing with 0644 also shows that none
    // of those is set.
    fs::perms Perms() const { return fs::status(path).permissions() & fs::perms::mask; }

    fs::path dir;
    std::string path;
};

// The exact layout expected on disk: two spaces of indent and no newline at the end.
std::string FileWith(const std::string& number)
{
    return "{\n  \"last_account_number\": \"" + number + "\"\n}";
}

TEST_F(AccountSequenceTest, IssuesTheNextNumberAndRecordsItByteForByte)
{
    struct Case
    {
        std::optional<std::string> content; // nullopt: no file at all
        std::string issued;
    };
    // Six digits are a minimum width, not a limit: 999999 is followed by 1000000, with nothing cut
    // or wrapped. "+7" is read as 7, and the next number is padded again, giving 000008.
    const Case cases[] = {
        {std::nullopt, "000001"},
        {FileWith("000000"), "000001"},
        {FileWith("000009"), "000010"},
        {FileWith("000041"), "000042"},
        {FileWith("999998"), "999999"},
        {FileWith("999999"), "1000000"},
        {FileWith("1000000"), "1000001"},
        {FileWith("+7"), "000008"},
        {"{\"last_account_number\":\"000099\"}", "000100"}, // any JSON layout reads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.value_or("<no file>"));
        // Without this the case with no file would find the one left by an earlier pass.
        fs::remove(path);
        if (c.content)
            Write(*c.content);
        auto issued = NextAccountNumberFromJSON(path);
        ASSERT_TRUE(issued.has_value()) << issued.error().message;
        EXPECT_EQ(*issued, c.issued);
        EXPECT_EQ(Read(), FileWith(c.issued));
        EXPECT_EQ(Perms(), fs::perms(0644));
    }
}

TEST_F(AccountSequenceTest, EveryCallUsesUpANumber)
{
    for (const char* expected : {"000001", "000002", "000003"}) {
        auto issued = NextAccountNumberFromJSON(path);
        ASSERT_TRUE(issued.has_value());
        EXPECT_EQ(*issued, expected);
    }
    EXPECT_EQ(Read(), FileWith("000003"));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(AccountSequenceTest, PermissionsAre0644WhateverTheUmaskOrTheOldFile)
{
    Write(FileWith("000005"));
    fs::permissions(path, fs::perms(0600));
    // A umask of 0077 would turn a file created as 0644 into 0600. The umask belongs to the whole
    // process, so it is put back before the assertion, which could leave the test early.
    const mode_t old = ::umask(0077);
    auto issued = NextAccountNumberFromJSON(path);
    ::umask(old);
    ASSERT_TRUE(issued.has_value());
    EXPECT_EQ(Perms(), fs::perms(0644));
}

TEST_F(AccountSequenceTest, AMalformedFileIsAnErrorAndStaysAsItWas)
{
    struct Case
    {
        std::string content;
        std::string message; // empty: any message
    };
    // The twenty nines exceed the largest unsigned 64-bit value, about 1.8 times 10 to the 19th,
    // so they stand for overflow.
    const Case cases[] = {
        {FileWith("abc"), "invalid account number in json"},
        {FileWith(""), "invalid account number in json"},
        {FileWith("12a"), "invalid account number in json"},
        {FileWith(" 12"), "invalid account number in json"},
        {FileWith("99999999999999999999"), "invalid account number in json"},
        {"{}", "invalid account number in json"},
        {"{\"other\": \"000003\"}", "invalid account number in json"},
        {"{\"last_account_number\": 5}", "invalid account number in json"},
        {"{\"last_account_number\": null}", "invalid account number in json"},
        {"", ""},
        {"not json", ""},
        {"{\"last_account_number\": \"000001\"", ""},
        {"[\"000001\"]", ""},
        {"\"000001\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Write(c.content);
        auto issued = NextAccountNumberFromJSON(path);
        ASSERT_FALSE(issued.has_value()) << *issued;
        EXPECT_FALSE(issued.error().message.empty());
        if (!c.message.empty())
            EXPECT_EQ(issued.error().message, c.message);
        EXPECT_EQ(Read(), c.content);
    }
}

TEST_F(AccountSequenceTest, AFileThatCannotBeReadOrReplacedIsAnError)
{
    // A folder where the file should be cannot be read.
    fs::create_directory(path);
    EXPECT_FALSE(NextAccountNumberFromJSON(path).has_value());
    fs::remove(path);

    // The new file cannot be written (a full disk, as a file-size limit): the old one keeps its number.
    Write(FileWith("000020"));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process. Ignored, it lets the oversized write fail with an
    // error the function can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Four bytes are less than any sequence file needs. The hard limit stays as it was, since an
    // ordinary process could not raise it again.
    rlimit tiny{4, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    auto issued = NextAccountNumberFromJSON(path);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(issued.has_value());
    EXPECT_EQ(Read(), FileWith("000020"));
}

} // namespace
} // namespace kivora
