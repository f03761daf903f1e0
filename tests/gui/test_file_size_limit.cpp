// Under a file-size limit (ulimit -f) the program lives on: saving the logo fails with its error and
// leaves no cut-off file, instead of the kernel's SIGXFSZ ending the program mid-write.

#include "helpers/process.h"
#include "views/parameters.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kivora {
namespace {

constexpr const char* kChildFolder = "KIVORA_FILE_SIZE_CHILD_FOLDER";

// Not a test of its own: the program's start, then a logo saved with files limited to 16 bytes.
TEST(FileSizeLimitChild, SaveTheLogo)
{
    const char* folder = std::getenv(kChildFolder);
    if (!folder)
        GTEST_SKIP() << "run by FileSizeLimit in a process of its own";
    ASSERT_TRUE(QDir::setCurrent(QString::fromLocal8Bit(folder)));
    PrepareProcess();
    rlimit limited{};
    getrlimit(RLIMIT_FSIZE, &limited);
    limited.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Result<std::string> saved = saveLogoToUploads("source.png", "Sacco");
    EXPECT_FALSE(saved.has_value()) << "a failed write was reported as success";
}

TEST(FileSizeLimit, SavingTheLogoFailsWithItsErrorAndLeavesNoFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage noise(400, 400, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x + y * 3) % 256));
    ASSERT_TRUE(noise.save(folder.filePath(QStringLiteral("source.png")), "PNG"));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("uploads/details")));

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(kChildFolder) + "=" + folder.path().toStdString());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=FileSizeLimitChild.SaveTheLogo";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the program was ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save was not reported as failed";
    EXPECT_TRUE(QDir(folder.filePath(QStringLiteral("uploads/details"))).entryList(QDir::Files).isEmpty())
        << "a cut-off logo was left behind";
}

} // namespace
} // namespace kivora
