// Several desks change one record at the same moment: every change must land. Eight threads, each
// with a client of its own from the pool, record repayments against one loan; the balance must end
// lowered by all of them, as the server applies each "$inc" whole.

#include "support/db_fixture.h"
#include "utils/store.h"

#include <atomic>
#include <thread>
#include <vector>

namespace kivora {
namespace {

class ConcurrentChanges : public testing::DbTest
{
};

TEST_F(ConcurrentChanges, NoRepaymentOfEightDesksIsLost)
{
    constexpr int kDesks = 8;
    constexpr int kPaymentsEach = 50;
    constexpr double kAmount = 10;
    constexpr double kStart = 100000;

    LoanApplication loan{};
    loan.ID = ObjectId::New();
    loan.Status = "Active";
    loan.Amount = loan.Balance = kStart;
    ASSERT_TRUE(AddLoanApplication(loan));
    testing::TakeShown();

    std::atomic<int> failed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> desks;
    for (int desk = 0; desk < kDesks; ++desk) {
        desks.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kPaymentsEach; ++i) {
                LoanRepayment payment{};
                payment.LoanId = loan.ID;
                payment.Amount = kAmount;
                payment.CreatedAt = payment.UpdatedAt = NowStamp();
                if (!AddLoanRepayment(payment, nullptr))
                    ++failed;
            }
        });
    }
    go = true;
    for (std::thread& desk : desks)
        desk.join();

    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(CountLoanRepayment(nullptr), kDesks * kPaymentsEach);
    EXPECT_EQ(store::FindById<LoanApplication>(loan.ID, nullptr).Balance, kStart - kDesks * kPaymentsEach * kAmount);
    EXPECT_TRUE(testing::TakeShown().errors.empty());
}

} // namespace
} // namespace kivora
