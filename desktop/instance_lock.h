#pragma once
// One program per data folder: the shell holds an advisory lock (flock) on a file in the data
// folder for as long as it runs, so a second start on the same folder knows the logbooks are
// open in another window and writes nothing beside it. The lock goes with the process, however
// it ends.
#include <optional>
#include <string>

namespace vantrel::desktop {

inline constexpr const char* kInstanceLockFile = ".instance.lock";

class InstanceLock {
public:
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // The lock on `data_folder`'s lock file (the folder is made when missing), or none when
    // another program holds it. Other failures (a folder that cannot be made, a file that
    // cannot be opened) throw, with the system's reason, in the interface's language.
    static std::optional<InstanceLock> take(const std::string& data_folder);

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Whether the system's locale (LC_ALL, LC_MESSAGES or LANG, the first one set) is Polish. It
// gives the interface's language until the page says which one the operator chose; what the
// shell says before there is a page is said in it.
bool locale_is_polish();

// What a second start says, in the interface's language (the shell sets it before the page runs
// from the operator's last choice).
std::string already_open_text(const std::string& data_folder);

// Where the program that holds a folder listens for a second start: an abstract local socket
// named after the folder.
std::string instance_socket_name(const std::string& data_folder);
// Asks the program that holds the folder to bring its window to the front; whether it heard.
bool ask_to_show(const std::string& data_folder);

}  // namespace vantrel::desktop
