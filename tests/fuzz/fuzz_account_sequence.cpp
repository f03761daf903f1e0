// The account-number sequence file, account_seq.json, read back from disk whatever it holds.
//
// Each input is tried twice: as the whole file, and as the number inside a well-formed file. Checked:
//   - a number is issued exactly when the file is a JSON object whose "last_account_number" is a
//     string of an optional sign and decimal digits that fits, and not the largest such number;
//   - the number issued is the one after it, zero-padded to six digits, and the file then holds
//     exactly that number in the usual layout, with no temporary file left behind;
//   - a sequence that was written reads back: the next call issues the number after that one;
//   - a file that is refused is left byte for byte as it was.

#include "check.h"
#include "helpers/accountSequence.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using namespace kivora;
using kivora::fuzz::Show;
namespace fs = std::filesystem;

fs::path dir;
std::string path;

void RemoveDir()
{
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

void WriteFile(std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    FUZZ_CHECK(out.good(), "cannot write " + path);
}

std::optional<std::string> ReadFile()
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FileWith(const std::string& number)
{
    return "{\n  \"last_account_number\": \"" + number + "\"\n}";
}

std::string Padded(std::int64_t value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%06" PRId64, value);
    return buf;
}

// One optional sign, then one or more decimal digits, the value within 64 bits.
std::optional<std::int64_t> ReferenceNumber(std::string_view s)
{
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    // Accumulate towards the negative end, which is one larger.
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

// The last number the file records, when the file is one that may be used.
std::optional<std::int64_t> ReferenceLast(std::string_view file)
{
    const auto doc = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    const auto it = doc.find("last_account_number");
    if (it == doc.end() || !it->is_string())
        return std::nullopt;
    return ReferenceNumber(it->get<std::string>());
}

void CheckFile(const std::string& content)
{
    WriteFile(content);
    const auto last = ReferenceLast(content);
    const bool usable = last && *last != std::numeric_limits<std::int64_t>::max();
    const auto issued = NextAccountNumberFromJSON(path);
    FUZZ_CHECK(issued.has_value() == usable,
               "file " + Show(content) + (issued ? " issued " + *issued : " refused: " + issued.error().message));
    FUZZ_CHECK(!fs::exists(path + ".tmp"), "temporary file left behind for " + Show(content));
    if (!issued) {
        FUZZ_CHECK(!issued.error().message.empty(), Show(content));
        FUZZ_CHECK(ReadFile() == content, "refused file changed: " + Show(content));
        return;
    }
    const std::string expected = Padded(*last + 1);
    FUZZ_CHECK(*issued == expected, "file " + Show(content) + " issued " + *issued + ", expected " + expected);
    FUZZ_CHECK(ReadFile() == FileWith(expected), "file after issuing " + expected + ": " + Show(*ReadFile()));

    // What was written reads back: the next number follows it (or the end of the range is refused).
    const auto next = NextAccountNumberFromJSON(path);
    if (*last + 1 == std::numeric_limits<std::int64_t>::max()) {
        FUZZ_CHECK(!next.has_value(), "issued past the end after " + expected);
        FUZZ_CHECK(ReadFile() == FileWith(expected), "refused file changed after " + expected);
    } else {
        FUZZ_CHECK(next.has_value() && *next == Padded(*last + 2),
                   "after " + expected + ": " + (next ? *next : next.error().message));
        FUZZ_CHECK(ReadFile() == FileWith(Padded(*last + 2)), "file after " + *next);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every input writes and renames files: memory-backed /dev/shm runs several times faster than a disk.
    const char* tmp = std::getenv("TMPDIR");
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                          : tmp && *tmp                                                        ? fs::path(tmp)
                                                                                               : fs::path("/tmp");
    dir = base / ("kivora-fuzz-seq-" + std::to_string(::getpid()));
    RemoveDir();
    fs::create_directories(dir);
    std::atexit(RemoveDir);
    path = (dir / AccountSequenceFile).string();

    // No file at all counts as "000000".
    const auto first = NextAccountNumberFromJSON(path);
    FUZZ_CHECK(first && *first == "000001", first ? *first : first.error().message);
    FUZZ_CHECK(ReadFile() == FileWith("000001"), "first file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckFile(text);

    // The same bytes as the recorded number of an otherwise well-formed file (JSON strings hold UTF-8 only).
    std::string quoted;
    try {
        quoted = nlohmann::json(text).dump();
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    CheckFile("{\"last_account_number\": " + quoted + "}");
    return 0;
}
