#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivora {

// The database's 12-byte ObjectId. All zero bytes mean "no record".
struct ObjectId
{
    std::array<std::uint8_t, 12> bytes{};

    static ObjectId New();
    // Exactly 24 hexadecimal digits; anything else is not an id.
    static std::optional<ObjectId> FromHex(std::string_view text);

    bool IsZero() const;
    std::string Hex() const;      // 24 lowercase hexadecimal digits
    std::int64_t Seconds() const; // creation time carried in the first four bytes

    auto operator<=>(const ObjectId&) const = default;
};

} // namespace kivora
