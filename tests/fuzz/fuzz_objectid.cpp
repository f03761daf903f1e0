// ObjectId text, as it arrives from a form's hidden id field or a statement's member list.
//
// Checked properties:
//   - text is taken exactly when it is 24 hexadecimal digits (libbson's own check agrees), anything
//     else is refused;
//   - a taken id prints back as the same digits in lower case, and that text reads as the same id;
//     its creation seconds are the first eight digits; it is zero exactly when every digit is 0;
// and, with the first 24 bytes read as two raw ids:
//   - every id prints as 24 lowercase digits that read back (in upper case too) as that id, as libbson
//     prints it;
//   - ids order as their printed text orders.

#include "check.h"
#include "models/objectid.h"

#include <bson/bson.h>

#include <algorithm>
#include <cctype>
#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace kivora;
using kivora::fuzz::Show;

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void CheckText(std::string_view text)
{
    const auto id = ObjectId::FromHex(text);
    const bool hex24 = text.size() == 24 && std::all_of(text.begin(), text.end(), IsHexDigit);
    FUZZ_CHECK(id.has_value() == hex24, "text " + Show(text));
    // libbson also takes 24 digits followed by their terminating NUL; that is not an id's text here.
    if (!text.empty() && !(text.size() == 25 && text[24] == '\0'))
        FUZZ_CHECK(bson_oid_is_valid(text.data(), text.size()) == hex24, "libbson disagrees on " + Show(text));
    if (!id)
        return;
    FUZZ_CHECK(id->Hex() == Lower(text), Show(text) + " printed as " + id->Hex());
    const auto again = ObjectId::FromHex(id->Hex());
    FUZZ_CHECK(again && *again == *id, Show(text));
    std::int64_t seconds = 0;
    for (char c : text.substr(0, 8))
        seconds = seconds * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    FUZZ_CHECK(id->Seconds() == seconds, Show(text) + " seconds " + std::to_string(id->Seconds()));
    FUZZ_CHECK(id->IsZero() == (text.find_first_not_of('0') == std::string_view::npos), Show(text));
}

void CheckRaw(const ObjectId& id)
{
    const std::string hex = id.Hex();
    FUZZ_CHECK(hex.size() == 24 && std::all_of(hex.begin(), hex.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               }),
               Show(hex));
    bson_oid_t oid;
    std::memcpy(oid.bytes, id.bytes.data(), sizeof oid.bytes);
    char bsonHex[25];
    bson_oid_to_string(&oid, bsonHex);
    FUZZ_CHECK(hex == bsonHex, hex + " vs libbson " + bsonHex);
    const auto back = ObjectId::FromHex(hex);
    FUZZ_CHECK(back && *back == id, hex);
    const auto upper = ObjectId::FromHex(Upper(hex));
    FUZZ_CHECK(upper && *upper == id, Upper(hex));
    CheckText(hex);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const ObjectId fresh = ObjectId::New();
    FUZZ_CHECK(!fresh.IsZero(), fresh.Hex());
    const auto back = ObjectId::FromHex(fresh.Hex());
    FUZZ_CHECK(back && *back == fresh, fresh.Hex());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (size >= 24) {
        ObjectId a, b;
        std::memcpy(a.bytes.data(), data, 12);
        std::memcpy(b.bytes.data(), data + 12, 12);
        CheckRaw(a);
        CheckRaw(b);
        FUZZ_CHECK((a <=> b) == (a.Hex() <=> b.Hex()), a.Hex() + " vs " + b.Hex());
    }
    return 0;
}
