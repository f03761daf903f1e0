/*
 * Builds the content of a salary statement from the member and the salary records, inside a
 * callback given to statement::Generate.
 */
#include "helpers/generateSalaryStatement.h"

#include "helpers/statement.h"

namespace kivora {

void GenerateSalaryStatementPDF(Window w, const std::vector<Salary>& records, const ObjectId& memberID)
{
    statement::Generate(w, statement::kSalary, memberID, [&](const Member& member) {
        // Filled by position: heading lines, rows still empty, total starting at 0, then the
        // member's name. All headings come from the member, so they are present even without
        // records.
        statement::Body body{{"Member Name: " + member.Personal.FullName, "Member ID: " + member.Personal.IdNumber,
                              "Member Account: " + member.Account.AccountNumber, "Phone: " + member.Contact.Phone},
                             {},
                             0,
                             member.Personal.FullName};
        for (const auto& r : records) {
            body.rows.push_back({FormatDate(r.DateOfPayment), r.Month, FormatAmount2(r.Amount)});
            body.total += r.Amount;
        }
        return body;
    });
}

} // namespace kivora
