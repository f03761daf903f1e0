/*
 * Builds the content of a business statement, with heading lines, one row per record and their
 * total, inside a callback that statement::Generate supplies with the member.
 */
#include "helpers/generateBusinessStatement.h"

#include "helpers/statement.h"

namespace kivora {

void GenerateBusinessStatementPDF(Window w, const std::vector<Business>& records, const ObjectId& memberID)
{
    // The callback holds the records by reference, so they must stay alive until it has run.
    // Without records a blank Business is used, because front() needs a non-empty vector.
    statement::Generate(w, statement::kBusiness, memberID, [&](const Member& member) {
        // The business details come from the newest record, whatever older ones said.
        const Business newest = records.empty() ? Business{} : records.front();
        statement::Body body{{"Member Name: " + member.Personal.FullName, "Member Email: " + newest.BusinessEmail,
                              "Account No.: " + newest.AccountNumber, "Business Name: " + newest.BusinessName},
                             {},
                             0,
                             newest.BusinessName};
        for (const auto& r : records) {
            body.rows.push_back({FormatDate(r.DateOfPayment), r.FormOfPayment, FormatAmount2(r.Amount)});
            // Adding here keeps the total equal to the sum of the rows listed.
            body.total += r.Amount;
        }
        return body;
    });
}

} // namespace kivora
