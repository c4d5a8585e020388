#include "kernelconsole.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

struct ConsolesCase {
    const char* cmdline; // nullptr: no such file
    const char* active;
    std::vector<std::string> consoles;
};

// The names come from both places, each once, without the line settings after the comma and
// without what the command line passes on to the first program after "--".
TEST(KernelConsoles, ReadFromTheCommandLineAndTheActiveList)
{
    const ConsolesCase cases[] = {
        { "quiet console=tty0 console=ttyS0,115200n8 panic=1 -- console=ttyS9", "tty0 ttyS1\n",
            { "tty0", "ttyS0", "ttyS1" } },
        { "console=/dev/ttyAMA0,115200", nullptr, { "ttyAMA0" } },
        { "root=/dev/sda1 quiet", "ttyS0\n", { "ttyS0" } },
        { nullptr, nullptr, {} },
    };
    for (const ConsolesCase& c : cases) {
        ScratchDir root;
        ASSERT_TRUE(root.IsValid());
        std::filesystem::create_directories(root.Path("proc"));
        std::filesystem::create_directories(root.Path("sys/class/tty/console"));
        if (c.cmdline != nullptr)
            WriteText(root.Path("proc/cmdline"), std::string(c.cmdline) + "\n");
        if (c.active != nullptr)
            WriteText(root.Path("sys/class/tty/console/active"), c.active);
        EXPECT_EQ(KernelConsoles(root.Root()), c.consoles) << (c.cmdline ? c.cmdline : "(none)");
    }
}

TEST(KernelConsoles, APortIsTheConsoleByItsDeviceName)
{
    ScratchDir scratch;
    ASSERT_TRUE(scratch.IsValid());
    ASSERT_EQ(::symlink("/dev/console", scratch.Path("link").c_str()), 0);
    const struct {
        std::string path;
        std::vector<std::string> consoles;
        bool console;
    } cases[] = {
        { "/dev/ttyS0", { "ttyS0" }, true }, { "/dev/ttyS1", { "ttyS0" }, false },
        { "/dev/console", {}, true }, { scratch.Path("link"), {}, true }, // a link is followed
        { "/dev/tty3", { "tty0" }, true }, // tty0: the virtual terminal in front, any of them
        { "/dev/ttyS3", { "tty0" }, false }, { "/dev/ttyUSB0", { "ttyS0", "tty0" }, false },
        { scratch.Path("ttyS0"), { "ttyS0" }, false }, // only devices under /dev
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsKernelConsole(c.path, c.consoles), c.console) << c.path;
}

} // namespace
