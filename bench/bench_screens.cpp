// The real screens under a probe on the event loop, on a database seeded by kivora-seed
// (kivora-bench-<members>, see bench/README.md):
//
//   kivora_bench_screens --uri URI --members N stall members|shares
//       opens the register's list screen, then exports it to CSV, then (shares) asks for a statement
//       through the statement dialog and has a 1,000-row statement generated the way the dialog does;
//       prints the longest gap between two ticks of a 5 ms timer on the event thread in each phase.
//   kivora_bench_screens --uri URI --members N rss [PAGES]
//       pages through the members list screen with its Next button (every page, or the first PAGES)
//       and prints the resident size (VmRSS) after the first page, the largest and the last.
//
// Run it offscreen (QT_QPA_PLATFORM=offscreen) in a scratch folder: the export and the statement
// write their files into the working directory.

#include "helpers/generateSharesStatement.h"
#include "helpers/session.h"
#include "statement_sample.h"
#include "utils/db.h"
#include "utils/store.h"
#include "views/app.h"
#include "views/async.h"
#include "views/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <functional>
#include <string>

using namespace kivora;

namespace {

// The longest time between two ticks of a 5 ms timer on the event thread since the last Reset(), in
// wall time, with what the kernel's scheduler statistics say of that gap: how much of it the event
// thread ran (its own work) and how much it sat runnable waiting for a processor (a loaded machine).
// Also the longest gap counted in the event thread's running time alone.
class StallProbe
{
public:
    StallProbe()
    {
        schedstat_ = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
        since_.start();
        Tick();
    }
    ~StallProbe()
    {
        if (schedstat_ >= 0)
            close(schedstat_);
    }
    void Reset()
    {
        Tick();
        longest_ = Gap{};
        longestRun_ = 0;
    }
    struct Gap
    {
        double wallMs = 0, runMs = 0, waitMs = 0;
    };
    Gap Longest()
    {
        Tick();
        return longest_;
    }
    double LongestRun()
    {
        Tick();
        return longestRun_;
    }

private:
    void Tick()
    {
        const qint64 now = since_.nsecsElapsed();
        qint64 run = 0, wait = 0;
        char buf[128] = {};
        if (schedstat_ >= 0 && pread(schedstat_, buf, sizeof buf - 1, 0) > 0)
            std::sscanf(buf, "%lld %lld", reinterpret_cast<long long*>(&run), reinterpret_cast<long long*>(&wait));
        const Gap gap{static_cast<double>(now - last_) / 1e6, static_cast<double>(run - lastRun_) / 1e6,
                      static_cast<double>(wait - lastWait_) / 1e6};
        if (gap.wallMs > longest_.wallMs)
            longest_ = gap;
        longestRun_ = std::max(longestRun_, gap.runMs);
        last_ = now;
        lastRun_ = run;
        lastWait_ = wait;
    }
    int schedstat_ = -1;
    QTimer timer_;
    QElapsedTimer since_;
    qint64 last_ = 0, lastRun_ = 0, lastWait_ = 0;
    Gap longest_;
    double longestRun_ = 0;
};

// Runs the event loop until `condition` holds; false after `ms`.
bool WaitUntil(const std::function<bool()>& condition, int ms)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QElapsedTimer elapsed;
    elapsed.start();
    bool met = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (condition()) {
            met = true;
            loop.quit();
        } else if (elapsed.elapsed() > ms) {
            loop.quit();
        }
    });
    check.start(5);
    loop.exec();
    return met;
}

int VisibleDialogs(const QString& title)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title)
            ++n;
    return n;
}

QDialog* LastDialog(const QString& title)
{
    QDialog* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title)
            found = d;
    return found;
}

// Prints and closes every visible dialog but the load's own; true when there was an error among them.
bool ReportDialogs()
{
    bool error = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) {
            QStringList texts;
            for (QLabel* label : d->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    texts.append(label->text());
            std::fprintf(stderr, "dialog \"%s\": %s\n", qPrintable(d->windowTitle()), qPrintable(texts.join(" | ")));
            error = error || d->windowTitle() == "Error";
            const QSignalBlocker block(d);
            d->close();
        }
    return error;
}

void CloseDialogs(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title) {
            const QSignalBlocker block(d);
            d->close();
        }
}

bool Press(QWidget* root, const QString& text)
{
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isVisible() && b->isEnabled()) {
            b->click();
            return true;
        }
    return false;
}

long ResidentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

constexpr int kLongWaitMs = 30 * 60 * 1000;

struct Screen
{
    QString loadingTitle;
    std::function<void()> show;
};

// Waits for the screen's current load: its progress dialog gone and the pager showing the page.
bool WaitLoaded(QMainWindow* window, const QString& loadingTitle)
{
    return WaitUntil(
        [&] {
            auto* label = window->findChild<QLabel*>("pageLabel");
            return VisibleDialogs(loadingTitle) == 0 && label && !label->text().endsWith(" of 0");
        },
        kLongWaitMs);
}

std::string GapText(const StallProbe::Gap& gap, double longestRun)
{
    char text[160];
    std::snprintf(text, sizeof text, "longest gap %7.1f ms (ran %5.1f, waited for a CPU %6.1f); longest in run time %5.1f ms",
                  gap.wallMs, gap.runMs, gap.waitMs, longestRun);
    return text;
}

void Line(const char* what, double ms, const std::string& gap)
{
    std::printf("%-48s %8.0f ms  %s\n", what, ms, gap.c_str());
    std::fflush(stdout);
}

std::string Gaps(StallProbe& probe)
{
    const StallProbe::Gap gap = probe.Longest();
    return GapText(gap, probe.LongestRun());
}

int Stall(QMainWindow* window, const Navigation& navigation, const std::string& which)
{
    const bool shares = which == "shares";
    const Screen screen = shares ? Screen{"Loading Shares", navigation.showShares}
                                 : Screen{"Loading Members", navigation.showMembers};
    StallProbe probe;
    QElapsedTimer clock;

    // 1. The screen's first page.
    WaitUntil([] { return false; }, 200); // let the probe settle
    probe.Reset();
    clock.start();
    screen.show();
    Line("screen built (sidebar, list screen, load started)", clock.elapsed(), Gaps(probe));
    probe.Reset();
    if (!WaitLoaded(window, screen.loadingTitle))
        return std::fprintf(stderr, "the page did not load\n"), 1;
    Line("first page: load to lines installed", clock.elapsed(), Gaps(probe));
    if (ReportDialogs())
        return 1;

    // 2. The export: the click reads the register on the event thread, the file is written behind it.
    auto* exportButton = window->findChild<QPushButton*>("exportButton");
    if (!exportButton)
        return std::fprintf(stderr, "no export button\n"), 1;
    probe.Reset();
    clock.start();
    exportButton->click();
    const double clickMs = clock.elapsed();
    const std::string clickGap = Gaps(probe);
    probe.Reset();
    QElapsedTimer writing;
    writing.start();
    if (!WaitUntil([] { return VisibleDialogs("Export Successful") > 0 || VisibleDialogs("Error") > 0; },
                   kLongWaitMs))
        return std::fprintf(stderr, "the export did not finish\n"), 1;
    Line("export: the click", clickMs, clickGap);
    Line("export: writing the file, to its dialog", writing.elapsed(), Gaps(probe));
    CloseDialogs("Export Successful");

    if (!shares)
        return 0;

    // 3. The statement dialog: opening it reads every share to list the members.
    auto* statementButton = window->findChild<QPushButton*>("statementButton");
    if (!statementButton)
        return std::fprintf(stderr, "no statement button\n"), 1;
    probe.Reset();
    clock.start();
    statementButton->click();
    const double statementClickMs = clock.elapsed();
    const std::string statementClickGap = Gaps(probe);
    probe.Reset();
    // The shares behind the chooser are read in the background; the dialog opens once they are in.
    WaitUntil([] { return VisibleDialogs("Generate Shares Statement") > 0 || VisibleDialogs("Error") > 0; },
              kLongWaitMs);
    const double openMs = clock.elapsed();
    const std::string openGap = Gaps(probe);
    QDialog* dialog = LastDialog("Generate Shares Statement");
    auto* chooser = dialog ? dialog->findChild<QComboBox*>("member") : nullptr;
    if (!chooser || chooser->count() == 0)
        return std::fprintf(stderr, "no statement dialog or no members in it\n"), 1;
    Line("statement: the click", statementClickMs, statementClickGap);
    Line("statement dialog: opening (reads every share)", openMs, openGap);

    chooser->setCurrentIndex(0);
    probe.Reset();
    clock.start();
    Press(dialog, "Generate");
    const double generateClickMs = clock.elapsed();
    const std::string generateClickGap = Gaps(probe);
    probe.Reset();
    QElapsedTimer generating;
    generating.start();
    if (!WaitUntil([] { return VisibleDialogs("Success") > 0 || VisibleDialogs("Error") > 0; }, kLongWaitMs))
        return std::fprintf(stderr, "the statement did not finish\n"), 1;
    Line("statement: Generate click (reads the member's)", generateClickMs, generateClickGap);
    Line("statement: generation to its dialog", generating.elapsed(), Gaps(probe));
    CloseDialogs("Success");

    // 4. A 1,000-row statement for a stored member, handed to the background pool as the dialog does.
    const auto first = store::TryReadPage<Member>(1, 1);
    if (!first || first->empty())
        return std::fprintf(stderr, "no member\n"), 1;
    const ObjectId memberID = first->front().ID;
    probe.Reset();
    generating.start();
    (void)QtConcurrent::run(BackgroundPool(), [window, memberID, records = bench::SampleShares(1000)] {
        GenerateSharesStatementPDF(window, records, memberID);
    });
    if (!WaitUntil([] { return VisibleDialogs("Success") > 0 || VisibleDialogs("Error") > 0; }, kLongWaitMs))
        return std::fprintf(stderr, "the 1,000-row statement did not finish\n"), 1;
    Line("1,000-row statement: generation to its dialog", generating.elapsed(), Gaps(probe));
    return VisibleDialogs("Error") > 0 ? 1 : 0;
}

int Rss(QMainWindow* window, const Navigation& navigation, int maxPages)
{
    StallProbe probe;
    StallProbe::Gap longestGap;
    double longestRun = 0;
    navigation.showMembers();
    if (!WaitLoaded(window, "Loading Members"))
        return std::fprintf(stderr, "the first page did not load\n"), 1;
    WaitUntil([] { return false; }, 300); // lines bound and painted
    const long first = ResidentKiB();
    long largest = first, last = first;
    int pages = 1;
    auto* label = window->findChild<QLabel*>("pageLabel");
    std::printf("page 1: %s, VmRSS %ld KiB\n", qPrintable(label->text()), first);
    std::fflush(stdout);
    while (maxPages <= 0 || pages < maxPages) {
        auto* next = window->findChild<QPushButton*>("nextButton");
        if (!next || !next->isEnabled())
            break;
        WaitUntil([] { return false; }, 50);
        probe.Reset();
        QElapsedTimer clock;
        clock.start();
        next->click();
        ++pages;
        const QString expected = QStringLiteral("Page %1 of").arg(pages);
        if (!WaitUntil([&] { return VisibleDialogs("Loading Members") == 0 && label->text().startsWith(expected); },
                       kLongWaitMs))
            return std::fprintf(stderr, "page %d did not load\n", pages), 1;
        const double loadMs = clock.elapsed();
        WaitUntil([] { return false; }, 100); // lines bound and painted
        const StallProbe::Gap gap = probe.Longest();
        const double run = probe.LongestRun();
        if (gap.wallMs > longestGap.wallMs)
            longestGap = gap;
        longestRun = std::max(longestRun, run);
        last = ResidentKiB();
        largest = std::max(largest, last);
        std::printf("page %d: %s, VmRSS %ld KiB, load %.0f ms, %s\n", pages,
                    qPrintable(label->text()), last, loadMs, GapText(gap, run).c_str());
        std::fflush(stdout);
    }
    std::printf("pages %d: VmRSS first %ld KiB, largest %ld KiB (%.3fx), last %ld KiB (%.3fx); "
                "while a page loaded: %s\n",
                pages, first, largest, static_cast<double>(largest) / static_cast<double>(first), last,
                static_cast<double>(last) / static_cast<double>(first), GapText(longestGap, longestRun).c_str());
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: kivora_bench_screens --uri URI --members N (stall members|shares | rss [PAGES])\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::string uri = "mongodb://127.0.0.1:47017/";
    int members = 1000;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--uri" && i + 1 < argc)
            uri = argv[++i];
        else if (arg == "--members" && i + 1 < argc)
            members = std::stoi(argv[++i]);
        else
            rest.push_back(arg);
    }
    if (rest.empty())
        return Usage();

    SetDatabaseNameForTesting("kivora-bench-" + std::to_string(members));
    QMainWindow* window = NewMainWindow();
    window->resize(600, 500);
    dialogs::InstallReportSinks();
    ConnectDB(uri, window);
    if (!Client())
        return std::fprintf(stderr, "no database at %s\n", uri.c_str()), 1;
    // The screens' header names the logged-in user: the seeded administrator.
    if (const auto users = store::TryReadAll<User>())
        for (const User& user : *users)
            if (user.Username == "admin")
                CurrentUserID = user.ID;
    const Navigation navigation = MakeNavigation(window);
    SetAppNavigation(navigation);
    window->show();
    QApplication::setActiveWindow(window);

    int code = 0;
    if (rest[0] == "stall" && rest.size() == 2 && (rest[1] == "members" || rest[1] == "shares"))
        code = Stall(window, navigation, rest[1]);
    else if (rest[0] == "rss")
        code = Rss(window, navigation, rest.size() > 1 ? std::stoi(rest[1]) : 0);
    else
        code = Usage();
    delete window;
    return code;
}
