#include "helpers/entryHints.h"

#include <algorithm>

namespace kivora::hints {
namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool AllDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsDigit);
}

} // namespace

bool LooksLikeIdNumber(std::string_view text)
{
    return (text.size() == 7 || text.size() == 8) && AllDigits(text);
}

bool LooksLikeKraPin(std::string_view text)
{
    return text.size() == 11 && IsLetter(text.front()) && IsLetter(text.back()) &&
           AllDigits(text.substr(1, 9));
}

bool LooksLikePhone(std::string_view text)
{
    if (text.size() == 10 && (text.starts_with("07") || text.starts_with("01")))
        return AllDigits(text);
    if (text.size() == 13 && (text.starts_with("+2547") || text.starts_with("+2541")))
        return AllDigits(text.substr(1));
    return false;
}

bool LooksLikeEmail(std::string_view text)
{
    if (text.find_first_of(" \t\r\n") != std::string_view::npos)
        return false;
    const auto at = text.find('@');
    if (at == 0 || at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos)
        return false;
    const std::string_view domain = text.substr(at + 1);
    const auto dot = domain.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size() && !domain.starts_with('.') &&
           domain.find("..") == std::string_view::npos;
}

std::string HintFor(EntryKind kind, std::string_view text)
{
    if (text.empty())
        return {};
    switch (kind) {
    case EntryKind::IdNumber:
        return LooksLikeIdNumber(text) ? std::string() : "7 or 8 digits?";
    case EntryKind::KraPin:
        return LooksLikeKraPin(text) ? std::string() : "like A123456789Z?";
    case EntryKind::Phone:
        return LooksLikePhone(text) ? std::string() : "07\u2026, 01\u2026 or +254\u2026?";
    case EntryKind::Email:
        return LooksLikeEmail(text) ? std::string() : "like name@example.com?";
    }
    return {};
}

} // namespace kivora::hints
