/*
 * Makes ids with libbson's generator and converts them between the raw 12 bytes and hexadecimal
 * text. FromHex and Hex undo each other except for letter case: upper-case digits are accepted but
 * come back in lower case.
 */
#include "models/objectid.h"

#include <bson/bson.h>

#include <algorithm>

namespace kivora {

ObjectId ObjectId::New()
{
    bson_oid_t oid;
    bson_oid_init(&oid, nullptr);
    ObjectId id;
    std::copy(std::begin(oid.bytes), std::end(oid.bytes), id.bytes.begin());
    return id;
}

std::optional<ObjectId> ObjectId::FromHex(std::string_view text)
{
    if (text.size() != 24)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    ObjectId id;
    for (std::size_t i = 0; i < 12; ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Two digits make one byte, the high half first: "2f" gives 2 << 4 | 15 = 47.
        id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return id;
}

bool ObjectId::IsZero() const
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string ObjectId::Hex() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(24, '0');
    for (std::size_t i = 0; i < 12; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return out;
}

std::int64_t ObjectId::Seconds() const
{
    // The first byte is the most significant. Widening to unsigned before the shift keeps a byte
    // of 0x80 or more out of the sign bit, so the result is never negative.
    return static_cast<std::int64_t>(std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                                     std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[3]));
}

} // namespace kivora
