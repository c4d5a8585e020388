/*
 * Tests when AdviseSerialGroup suggests joining a device's group. Advice is given only if no
 * listed device is marked usable, the user is not root and not already a member, the group has
 * read and write access, and the group is not gid 0. Its text then holds the adduser command for
 * the named user.
 */
#include "serialgroup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Fixed ids; Name gives a real name only to DIALOUT, the one group expected in advice.
constexpr gid_t DIALOUT = 20;
constexpr gid_t USERS = 100;
constexpr mode_t GROUP_RW = S_IFCHR | 0660;
constexpr mode_t OWNER_ONLY = S_IFCHR | 0600;

std::string Name(gid_t id)
{
    return id == DIALOUT ? "dialout" : "group" + std::to_string(id);
}

TEST(SerialGroup, AdviceOnlyWhereJoiningTheGroupHelps)
{
    struct Case {
        const char* what;
        std::vector<SerialDeviceAccess> devices;
        uid_t euid;
        std::vector<gid_t> groups;
        bool needed;
    };
    const Case cases[] = {
        { "outside dialout", { { DIALOUT, GROUP_RW, false } }, 1000, { USERS }, true },
        { "already a member", { { DIALOUT, GROUP_RW, false } }, 1000, { USERS, DIALOUT }, false },
        { "root opens anything", { { DIALOUT, GROUP_RW, false } }, 0, { 0 }, false },
        { "one port is usable", { { DIALOUT, GROUP_RW, false }, { USERS, GROUP_RW, true } }, 1000, { USERS },
            false },
        { "owner-only device: no group helps", { { DIALOUT, OWNER_ONLY, false } }, 1000, { USERS }, false },
        { "device of root's group", { { 0, GROUP_RW, false } }, 1000, { USERS }, false },
        { "no serial devices", {}, 1000, { USERS }, false },
    };
    for (const Case& c : cases) {
        // The third device field marks a device as usable, as the case names show; one usable port
        // is enough to need no advice.
        const SerialGroupAdvice advice = AdviseSerialGroup(c.devices, c.euid, c.groups, Name, "ann");
        EXPECT_EQ(advice.needed, c.needed) << c.what;
        if (c.needed) {
            EXPECT_EQ(advice.group, "dialout") << c.what;
            EXPECT_NE(advice.text.find("sudo adduser ann dialout"), std::string::npos) << advice.text;
        }
    }
}

} // namespace
