/*
 * Judges typed text by its shape and turns a mismatch into a short question. HintFor picks the
 * test for the kind of entry, and the tests themselves change and store nothing. Digits and
 * letters mean ASCII ones, and nothing is trimmed beforehand: a stray space fails an ID number, a
 * PIN or an e-mail, while the phone test skips spaces.
 */
#include "helpers/entryHints.h"

#include <algorithm>
#include <string>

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

// True for an empty text as well, so the callers test the length too.
bool AllDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsDigit);
}

} // namespace

bool LooksLikeIdNumber(std::string_view text)
{
    // Older identity cards carry 7 or 8 digits, the newer ones 9.
    return text.size() >= 7 && text.size() <= 9 && AllDigits(text);
}

bool LooksLikeKraPin(std::string_view text)
{
    // The length is tested first because front() and back() need a non-empty text.
    return text.size() == 11 && IsLetter(text.front()) && IsLetter(text.back()) &&
           AllDigits(text.substr(1, 9));
}

bool LooksLikePhone(std::string_view text)
{
    // However the number is grouped: "0712 345 678", "0700-000-000", "+254 712 345 678".
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '-' || c == '.')
            continue;
        // A plus is kept only as the first character after any spaces, so "-+254..." is refused.
        if (c == '+' && digits.empty() && i == text.find_first_not_of(" "))
            digits += c;
        else if (IsDigit(c))
            digits += c;
        else
            return false;
    }
    std::string_view number = digits;
    // "+254 712 345 678" has become "+254712345678" by now and leaves "712345678", nine digits
    // starting with 7. "+254 0712 345 678" leaves ten and fails.
    if (number.starts_with("+254"))
        number.remove_prefix(4);
    else if (number.starts_with("254"))
        number.remove_prefix(3);
    else if (number.starts_with('0'))
        number.remove_prefix(1);
    else
        return false;
    // A lone "0" leaves nothing, so the size has to be checked before front().
    return number.size() == 9 && (number.front() == '7' || number.front() == '1') && AllDigits(number);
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
        return LooksLikeIdNumber(text) ? std::string() : "7 to 9 digits?";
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
