#include "views/postings.h"

#include "utils/repaymentPosting.h"
#include "views/async.h"
#include "views/dialogs.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kivora {
namespace {

constexpr int kRetryMs = 3000;
constexpr const char* kRunning = "kivoraSettlingRepayments"; // on the window: a run is under way

} // namespace

void SettleRepayments(QWidget* window)
{
    if (!window || window->property(kRunning).toBool())
        return;
    window->setProperty(kRunning, true);
    RunThenCallback(window, [] { return CompletePendingRepayments(); },
                    [window](Result<std::vector<SettledRepayment>> settled) {
                        window->setProperty(kRunning, false);
                        if (!settled) {
                            // The server still does not answer: what this program is waiting for is asked again.
                            if (AwaitingRepayments())
                                QTimer::singleShot(kRetryMs, window, [window] { SettleRepayments(window); });
                            return;
                        }
                        if (const std::string text = DescribeSettled(*settled); !text.empty())
                            dialogs::ShowInformation(window, QStringLiteral("Repayments"), QString::fromStdString(text));
                        if (AwaitingRepayments()) // a posting in doubt since this run began
                            QTimer::singleShot(kRetryMs, window, [window] { SettleRepayments(window); });
                    });
}

} // namespace kivora
