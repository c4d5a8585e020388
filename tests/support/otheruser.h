#pragma once

// A second local user for tests of what one user may plant for another: links and files in a
// shared folder such as /tmp. Only root can make a file another user's, so such tests run as root
// and skip with the reason otherwise.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// "nobody" on Debian; the test needs no entry in /etc/passwd, only a uid that is not its own.
constexpr uid_t OTHER_UID = 65534;
constexpr gid_t OTHER_GID = 65534;

inline bool CanActAsOtherUser()
{
    return ::geteuid() == 0;
}

// Makes the file, folder or link itself (not what a link names) the other user's.
inline bool GiveToOtherUser(const std::string& path)
{
    return ::lchown(path.c_str(), OTHER_UID, OTHER_GID) == 0;
}

// A folder that anyone may write to and where only an entry's owner may remove it, as /tmp is.
inline bool MakeSharedFolder(const std::string& path)
{
    return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 01777) == 0;
}
