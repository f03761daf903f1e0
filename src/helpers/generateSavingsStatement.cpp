/*
 * Connects savings records to the common statement generator; ContributionBody, which the shares
 * statement uses too, builds the content.
 */
#include "helpers/generateSavingsStatement.h"

#include "helpers/statement.h"

namespace kivora {

void GenerateSavingsStatementPDF(Window w, const std::vector<Saving>& records, const ObjectId& memberID)
{
    statement::Generate(w, statement::kSavings, memberID,
                        [&](const Member& member) { return statement::ContributionBody(member, records); });
}

} // namespace kivora
