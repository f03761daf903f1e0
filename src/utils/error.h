#pragma once

#include <expected>
#include <string>

namespace kivora {

// An error as a value: a code where one is known (the server's, or ours below) and its text.
struct Error
{
    // Our own codes, apart from the server's positive ones.
    static constexpr int kNotFound = -1;
    static constexpr int kNotConnected = -2;
    static constexpr int kDecode = -3;
    static constexpr int kInvalid = -4;
    static constexpr int kDuplicateKey = 11000; // the server's duplicate-key code

    int code = 0;
    std::string message;

    bool IsNotFound() const { return code == kNotFound; }
    bool IsDuplicateKey() const { return code == kDuplicateKey; }

    static Error NotFound() { return {kNotFound, "no documents in result"}; }
    static Error NotConnected() { return {kNotConnected, "not connected to the database"}; }
};

using Status = std::expected<void, Error>;
template <class T> using Result = std::expected<T, Error>;

inline constexpr Status Ok()
{
    return {};
}

} // namespace kivora
