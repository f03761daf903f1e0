// A repayment whose reply is lost between its two writes: the program finishes the posting itself as soon
// as the server answers again, and tells the clerk what it did; its first message never sends the clerk
// away from a half-done posting.

#include "gui/gui_support.h"

#include "utils/repaymentPosting.h"
#include "utils/store.h"
#include "views/loanRepayment.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kivora::testing {
namespace {

// A TCP proxy in front of the test server that forwards every request, and drops the server's reply to the
// first request that carries both `command` (as the command's first key) and `collection`: to the program,
// a write whose answer never came although the server made it.
class ReplyDroppingProxy
{
public:
    ReplyDroppingProxy(std::string host, int upstreamPort) : host_(std::move(host)), upstreamPort_(upstreamPort)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~ReplyDroppingProxy()
    {
        stop_ = true;
        thread_.join();
        for (const Link& link : links_) {
            ::close(link.client);
            ::close(link.upstream);
        }
        ::close(listen_);
    }
    int Port() const { return port_; }
    void DropReplyTo(std::string command, std::string collection)
    {
        std::lock_guard lock(mutex_);
        command_ = "\x02" + command + std::string(1, '\0');
        collection_ = collection + std::string(1, '\0');
        armed_ = true;
    }
    bool Dropped() const { return dropped_; }

private:
    struct Link
    {
        int client, upstream;
        std::string fromClient, fromServer; // bytes of a message not yet whole
        std::set<std::int32_t> dropping;    // request ids whose reply goes nowhere
    };

    static std::int32_t Int32At(const std::string& bytes, std::size_t at)
    {
        std::int32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4); // little-endian on the machines this runs on
        return v;
    }

    int Upstream() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(upstreamPort_));
        ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static void WriteAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n <= 0)
                return;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    // Passes on each whole message; `keep` decides per message.
    template <class Keep> static void PassWhole(std::string& buffer, int to, Keep keep)
    {
        while (buffer.size() >= 16) {
            const auto length = static_cast<std::size_t>(Int32At(buffer, 0));
            if (length < 16 || buffer.size() < length)
                return;
            const std::string message = buffer.substr(0, length);
            buffer.erase(0, length);
            if (keep(message))
                WriteAll(to, message.data(), message.size());
        }
    }

    void Run()
    {
        while (!stop_) {
            std::vector<pollfd> polled{{listen_, POLLIN, 0}};
            for (const Link& link : links_) {
                polled.push_back({link.client, POLLIN, 0});
                polled.push_back({link.upstream, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), 50) <= 0)
                continue;
            if (polled[0].revents & POLLIN) {
                const int client = ::accept(listen_, nullptr, nullptr);
                if (client >= 0) {
                    if (const int upstream = Upstream(); upstream >= 0)
                        links_.push_back({client, upstream, {}, {}, {}});
                    else
                        ::close(client);
                }
            }
            for (std::size_t i = 1; i < polled.size(); ++i) {
                if (!(polled[i].revents & (POLLIN | POLLHUP)))
                    continue;
                Link& link = links_[(i - 1) / 2];
                const bool fromClient = polled[i].fd == link.client;
                char buffer[65536];
                const ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    continue;
                if (fromClient) {
                    link.fromClient.append(buffer, static_cast<std::size_t>(n));
                    PassWhole(link.fromClient, link.upstream, [&](const std::string& message) {
                        std::lock_guard lock(mutex_);
                        if (armed_ && message.find(command_) != std::string::npos &&
                            message.find(collection_) != std::string::npos) {
                            armed_ = false;
                            link.dropping.insert(Int32At(message, 4));
                        }
                        return true;
                    });
                } else {
                    link.fromServer.append(buffer, static_cast<std::size_t>(n));
                    PassWhole(link.fromServer, link.client, [&](const std::string& message) {
                        if (link.dropping.erase(Int32At(message, 8)) == 0)
                            return true;
                        dropped_ = true;
                        return false;
                    });
                }
            }
        }
    }

    std::string host_;
    int upstreamPort_ = 0;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropped_{false};
    std::mutex mutex_;
    bool armed_ = false;
    std::string command_, collection_;
    std::vector<Link> links_;
    std::thread thread_;
};

class RepaymentInDoubt : public GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        if (HasFatalFailure())
            return;
        const std::string uri = TestDatabaseUri();
        const std::size_t start = uri.find("//") + 2;
        const std::string hostPort = uri.substr(start, uri.find_first_of("/?", start) - start);
        const std::size_t colon = hostPort.rfind(':');
        if (colon == std::string::npos || hostPort.find(',') != std::string::npos)
            GTEST_SKIP() << "needs a single host:port server, not " << uri;
        const std::string host = hostPort.substr(0, colon) == "localhost" ? "127.0.0.1" : hostPort.substr(0, colon);

        member.ID = ObjectId::New();
        member.Personal.FullName = "Wanjiru Kamau";
        member.Account.AccountNumber = "000123";
        ASSERT_TRUE(AddMember(member));
        loan = LoanApplication{.Member = "Wanjiru Kamau", .Status = "Active", .Amount = 17000, .Balance = 17000};
        loan.ID = ObjectId::New();
        loan.MemberId = member.ID;
        ASSERT_TRUE(AddLoanApplication(loan));

        // Through the proxy, with a short wait for replies so the lost one is given up quickly.
        proxy = std::make_unique<ReplyDroppingProxy>(host, std::stoi(hostPort.substr(colon + 1)));
        ResetClientForTesting();
        ConnectDB("mongodb://127.0.0.1:" + std::to_string(proxy->Port()) + "/?socketTimeoutMS=1500", nullptr);
        ASSERT_NE(Client(), nullptr);
    }
    void TearDown() override
    {
        CloseAllDialogs();
        ResetClientForTesting();
        proxy.reset();
        ConnectTestDatabase();
        GuiDbTest::TearDown();
    }

    // The clerk records a repayment of 700 on the form.
    void RecordRepayment()
    {
        showLoanRepaymentsForm(window, std::nullopt, {});
        ProcessEvents();
        QDialog* form = FindDialog(QStringLiteral("Repayments Form"));
        ASSERT_NE(form, nullptr);
        auto* chooser = Child<QComboBox>(form, QStringLiteral("member"));
        ASSERT_NE(chooser, nullptr);
        ASSERT_EQ(chooser->count(), 1);
        chooser->setCurrentIndex(0);
        auto* amount = Child<QLineEdit>(form, QStringLiteral("amount"));
        ASSERT_NE(amount, nullptr);
        amount->clear();
        QTest::keyClicks(amount, QStringLiteral("700"));
        ASSERT_TRUE(PressButton(form, QStringLiteral("Submit")));
        ProcessEvents();
    }

    Member member;
    LoanApplication loan;
    std::unique_ptr<ReplyDroppingProxy> proxy;
};

TEST_F(RepaymentInDoubt, TheBalanceStepsLostReplyIsCheckedAndTheClerkToldNotToEnterItAgain)
{
    proxy->DropReplyTo("update", "loan_applications");
    RecordRepayment();
    ASSERT_TRUE(proxy->Dropped());
    QDialog* doubt = FindDialog(QStringLiteral("Adding Payments"));
    ASSERT_NE(doubt, nullptr);
    EXPECT_TRUE(DialogText(doubt).contains(QStringLiteral("Do not enter it again"))) << DialogText(doubt).toStdString();
    EXPECT_FALSE(DialogText(doubt).contains(QStringLiteral("look at the register")));

    // The program looks again by itself as soon as the server answers.
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Repayments")) != nullptr; }, 20'000));
    EXPECT_EQ(DialogText(FindDialog(QStringLiteral("Repayments"))).toStdString(),
              "The repayment of 700 by Wanjiru Kamau is stored and the balance lowered (now 16300): do not enter it "
              "again.");
    EXPECT_EQ(store::FindById<LoanApplication>(loan.ID, nullptr).Balance, 16300);
    EXPECT_EQ(CountLoanRepayment(nullptr), 1);
    EXPECT_FALSE(AwaitingRepayments());
}

TEST_F(RepaymentInDoubt, ARepaymentStoredWithoutItsBalanceChangeIsCompletedAndTheClerkTold)
{
    // The repayment is stored but its reply lost: the form stops before the balance step.
    proxy->DropReplyTo("insert", "loan_repayments");
    RecordRepayment();
    ASSERT_TRUE(proxy->Dropped());
    QDialog* doubt = FindDialog(QStringLiteral("Adding Payments"));
    ASSERT_NE(doubt, nullptr);
    EXPECT_TRUE(DialogText(doubt).contains(QStringLiteral("Do not enter it again"))) << DialogText(doubt).toStdString();

    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Repayments")) != nullptr; }, 20'000));
    EXPECT_EQ(DialogText(FindDialog(QStringLiteral("Repayments"))).toStdString(),
              "The repayment of 700 by Wanjiru Kamau was stored without its balance change; the balance is lowered "
              "now, to 16300.");
    EXPECT_EQ(store::FindById<LoanApplication>(loan.ID, nullptr).Balance, 16300);
    EXPECT_EQ(CountLoanRepayment(nullptr), 1);
}

} // namespace
} // namespace kivora::testing
