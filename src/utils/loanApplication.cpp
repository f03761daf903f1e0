#include "utils/loanApplication.h"

namespace kivora {

Status UpdateLoanApplication(const LoanApplication& before, const LoanApplication& after)
{
    // The balance is never written from the form's copy: only moved with the amount.
    LoanApplication edited = after;
    edited.Balance = before.Balance;
    const BsonPtr changes = ChangedFields(ToBson(before).get(), ToBson(edited).get());
    if (!Sets(changes.get(), "amount")) {
        const BsonPtr filter = IdFilter(after.ID);
        return SetFields(CollectionOf<LoanApplication>::name, filter.get(), changes.get());
    }
    // The write lands only while the stored amount is still the one the change is measured from; another
    // desk changing it in between makes this read again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto stored = store::TryFindById<LoanApplication>(after.ID);
        if (!stored)
            return std::unexpected(stored.error());
        BsonPtr filter = IdFilter(after.ID);
        BSON_APPEND_DOUBLE(filter.get(), "amount", stored->Amount);
        BsonPtr increments(BCON_NEW("balance", BCON_DOUBLE(after.Amount - stored->Amount)));
        auto written = SetFields(CollectionOf<LoanApplication>::name, filter.get(), changes.get(), increments.get());
        if (written || !written.error().IsNotFound())
            return written;
    }
    return std::unexpected(Error{Error::kInvalid, "the application keeps changing on another desk; try again"});
}

} // namespace kivora
