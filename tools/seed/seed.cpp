// kivora-seed: loads a demo co-operative into the database, for trying the application out
// and for the benchmarks.
//
//   kivora-seed [--members N] [--per-member K] [--seed S] [--uri URI] [--database NAME]
//               [--admin-password P] [--logo FILE]
//
// The demo users are "admin" (administrator) and "clerk"; their password is --admin-password,
// or KIVORA_DEMO_PASSWORD, or a random one printed once at the end.

#include "seed/demoData.h"
#include "utils/db.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

using namespace kivora;

namespace {

// Draws from the system's random device and not from the seed, so the password cannot be worked
// out from the demo data. The alphabet leaves out look-alikes such as l, I, O, 0 and 1.
std::string RandomPassword()
{
    static constexpr char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::string password;
    // The subtraction drops the string's terminating null, which would otherwise be picked now and
    // then.
    for (int i = 0; i < 12; ++i)
        password.push_back(alphabet[device() % (sizeof alphabet - 1)]);
    return password;
}

// Returns 2 for a bad command line, leaving 1 for connection and seeding failures.
int Usage()
{
    std::fprintf(stderr, "usage: kivora-seed [--members N] [--per-member K] [--seed S] [--uri URI] "
                         "[--database NAME] [--admin-password P] [--logo FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    demo::Options options;
    std::string uri = ConnectionString();
    bool printPassword = false;
    // Read before the arguments so that --admin-password wins. A variable set to nothing counts as
    // not set.
    if (const char* env = std::getenv("KIVORA_DEMO_PASSWORD"); env && *env)
        options.adminPassword = env;
    options.logoPath = "assets/logo.png";

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a last word standing alone is an error, whatever it is.
        if (i + 1 >= argc)
            return Usage();
        const std::string value = argv[++i];
        try {
            if (arg == "--members")
                options.members = std::stoi(value);
            else if (arg == "--per-member")
                options.perMember = std::stoi(value);
            else if (arg == "--seed")
                options.seed = std::stoull(value);
            else if (arg == "--uri")
                uri = value;
            else if (arg == "--database")
                SetDatabaseNameForTesting(value);
            else if (arg == "--admin-password")
                options.adminPassword = value;
            else if (arg == "--logo")
                options.logoPath = value;
            else
                return Usage();
        } catch (const std::exception&) {
            // std::stoi and std::stoull throw when the text is no number or is out of range.
            return Usage();
        }
    }
    // Decided after the loop, once both other sources have had their turn. From here on the
    // password is never empty, so Seed always considers the users.
    if (options.adminPassword.empty()) {
        options.adminPassword = RandomPassword();
        printPassword = true;
    }

    // Comes after parsing because --uri and --database must already be in effect. Success is
    // judged by whether a client exists afterwards.
    ConnectDB(uri, nullptr);
    if (!Client())
        return 1;
    const auto summary = demo::Seed(options);
    if (!summary) {
        std::fprintf(stderr, "seeding failed: %s\n", summary.error().message.c_str());
        return 1;
    }
    std::printf("members %lld, shares %lld, savings %lld, salaries %lld, business %lld, loans %lld, repayments %lld, "
                "logs %lld, users %lld\n",
                static_cast<long long>(summary->members), static_cast<long long>(summary->shares),
                static_cast<long long>(summary->savings), static_cast<long long>(summary->salaries),
                static_cast<long long>(summary->business), static_cast<long long>(summary->loans),
                static_cast<long long>(summary->repayments), static_cast<long long>(summary->logs),
                static_cast<long long>(summary->users));
    // Shown only if this run created the users; with an existing admin the random password was
    // never registered.
    if (printPassword && summary->users > 0)
        std::printf("demo logins: admin / clerk, password %s\n", options.adminPassword.c_str());
    return 0;
}
