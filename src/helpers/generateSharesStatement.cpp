/*
 * Connects shares records to the common statement generator; ContributionBody, which the savings
 * statement uses too, builds the content.
 */
#include "helpers/generateSharesStatement.h"

#include "helpers/statement.h"

namespace kivora {

void GenerateSharesStatementPDF(Window w, const std::vector<Share>& records, const ObjectId& memberID)
{
    statement::Generate(w, statement::kShares, memberID,
                        [&](const Member& member) { return statement::ContributionBody(member, records); });
}

} // namespace kivora
