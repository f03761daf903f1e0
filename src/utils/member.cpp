/*
 * Finds the other stored members holding the same ID number or KRA PIN as a given member. Both
 * values are trimmed, a blank one drops out, and the rest become whole-value regex clauses under
 * one $or, run as a single query.
 */
#include "utils/member.h"

#include <string>

namespace kivora {
namespace {

std::string Trimmed(std::string_view text)
{
    // For " 123 " first is 1 and last is 3, so three characters are kept from index 1.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// {key: {$regex: "^\s*<value>\s*$", $options: ...}}: the stored value equal to `value` apart from the
// spaces around it.
void AppendWholeValue(bson_t* parent, const char* index, const char* key, const std::string& value, bool ignoreCase)
{
    // The anchors keep "123" from matching "1234"; escaping makes a dot in the value match only a
    // dot.
    const std::string pattern = "^\\s*" + EscapeRegex(value) + "\\s*$";
    bson_t clause, match;
    bson_append_document_begin(parent, index, -1, &clause);
    bson_append_document_begin(&clause, key, -1, &match);
    bson_append_utf8(&match, "$regex", -1, pattern.c_str(), static_cast<int>(pattern.size()));
    bson_append_utf8(&match, "$options", -1, ignoreCase ? "i" : "", -1);
    bson_append_document_end(&clause, &match);
    bson_append_document_end(parent, &clause);
}

} // namespace

Result<std::vector<Member>> FindMembersSharingIdentity(const Member& member)
{
    const std::string idNumber = Trimmed(member.Personal.IdNumber);
    const std::string kraPin = Trimmed(member.Personal.KraPin);
    // Two blanks would leave $or an empty array, which MongoDB rejects.
    if (idNumber.empty() && kraPin.empty())
        return std::vector<Member>{};

    BsonPtr filter = NewBson();
    // A stored member would otherwise match itself.
    if (!member.ID.IsZero()) {
        bson_t notSelf;
        bson_append_document_begin(filter.get(), "_id", -1, &notSelf);
        const bson_oid_t oid = ToOid(member.ID);
        bson_append_oid(&notSelf, "$ne", -1, &oid);
        bson_append_document_end(filter.get(), &notSelf);
    }
    bson_t anyOf;
    bson_append_array_begin(filter.get(), "$or", -1, &anyOf);
    int n = 0;
    if (!idNumber.empty())
        AppendWholeValue(&anyOf, n++ == 0 ? "0" : "1", "personal.id-number", idNumber, false);
    // Array keys must run from "0", so the PIN takes "0" when the ID number is blank.
    if (!kraPin.empty())
        AppendWholeValue(&anyOf, n++ == 0 ? "0" : "1", "personal.kra-pin", kraPin, true);
    bson_append_array_end(filter.get(), &anyOf);
    return store::TryFind<Member>(filter.get());
}

} // namespace kivora
