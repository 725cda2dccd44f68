// One program per data folder: while one shell holds a folder's lock, another (in this process
// or another) is refused; once the first is gone, the folder is free again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <vector>

#include <filesystem>

#include "instance_lock.h"
#include "base/language.h"
#include "language_choice.h"
#include "testing/temp_dir.h"

using namespace vantrel::desktop;

namespace {

// Whether a child process gets the folder's lock.
bool child_takes(const std::string& folder) {
    const pid_t pid = fork();
    if (pid == 0) _exit(InstanceLock::take(folder) ? 0 : 3);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstanceLock, ASecondProgramOnTheFolderIsRefusedUntilTheFirstEnds) {
    const vantrel::testing::TempDir tmp("vantrel-instance");
    const std::string folder = (tmp.path / "data").string();
    {
        std::optional<InstanceLock> first = InstanceLock::take(folder);
        ASSERT_TRUE(first);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / kInstanceLockFile));
        EXPECT_FALSE(InstanceLock::take(folder));
        EXPECT_FALSE(child_takes(folder));
        // Another folder is another program's.
        EXPECT_TRUE(InstanceLock::take((tmp.path / "other").string()));
    }
    EXPECT_TRUE(child_takes(folder));
    EXPECT_TRUE(InstanceLock::take(folder));
}

// A listener where the first program listens, as its window's socket service does.
int listen_as_first(const std::string& folder) {
    const std::string name = instance_socket_name(folder);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(InstanceLock, ASecondStartAsksTheFirstForItsWindow) {
    const vantrel::testing::TempDir tmp("vantrel-instance");
    const std::string folder = (tmp.path / "data").string();
    EXPECT_FALSE(ask_to_show(folder));
    const int first = listen_as_first(folder);
    ASSERT_GE(first, 0);
    // The same folder named another way is the same program's.
    EXPECT_EQ(instance_socket_name(folder), instance_socket_name((tmp.path / "data" / "..").string() + "/data"));
    EXPECT_NE(instance_socket_name(folder), instance_socket_name((tmp.path / "other").string()));
    EXPECT_TRUE(ask_to_show(folder));
    const int heard = accept(first, nullptr, nullptr);
    char said[8] = {};
    EXPECT_EQ(read(heard, said, sizeof said), 5);
    EXPECT_STREQ(said, "show\n");
    close(heard);
    close(first);
}

TEST(InstanceLock, TheRefusalSaysWhereInTheLanguageInForce) {
    vantrel::set_interface_language(vantrel::Language::Polish);
    EXPECT_EQ(already_open_text("/d"),
              "Dzienniki z folderu /d są już otwarte w innym oknie vantrela. Przejdź do tamtego okna albo je zamknij i "
              "uruchom program ponownie.");
    vantrel::set_interface_language(vantrel::Language::English);
    EXPECT_EQ(already_open_text("/d"),
              "The logbooks in /d are already open in another vantrel window. Switch to that window, or close it and "
              "start the program again.");
}

// The shell speaks the operator's last choice before the page runs; without one, or with a file
// that is not a choice (damaged, too large, a pipe, a folder), the locale's language. A pipe is
// never waited on.
TEST(LanguageChoice, TheLastChoiceWinsOverTheLocale) {
    const vantrel::testing::TempDir tmp("vantrel-language");
    const std::string folder = tmp.path.string();
    const std::string file = folder + "/" + kLanguageFile;
    const auto write = [&](const std::string& text) {
        std::filesystem::remove_all(file);
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* locale;
        bool english;
    };
    const std::vector<Case> cases = {
        {"no file, Polish locale", [&] { std::filesystem::remove_all(file); }, "pl_PL.UTF-8", false},
        {"no file, English locale", [&] { std::filesystem::remove_all(file); }, "en_GB.UTF-8", true},
        {"Polish chosen, English locale", [&] { write(language_choice_text(false)); }, "en_GB.UTF-8", false},
        {"English chosen, Polish locale", [&] { write(language_choice_text(true)); }, "pl_PL.UTF-8", true},
        {"damaged", [&] { write("{\"english\": tru"); }, "pl_PL.UTF-8", false},
        {"not a boolean", [&] { write("{\"english\": \"yes\"}"); }, "pl_PL.UTF-8", false},
        {"too large", [&] { write("{\"english\": true}" + std::string(8192, ' ')); }, "pl_PL.UTF-8", false},
        {"a pipe",
         [&] {
             std::filesystem::remove_all(file);
             ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
         },
         "pl_PL.UTF-8", false},
        {"a folder",
         [&] {
             std::filesystem::remove_all(file);
             std::filesystem::create_directory(file);
         },
         "en_GB.UTF-8", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(shell_speaks_english(folder), c.english);
    }
    unsetenv("LC_ALL");
}

}  // namespace
