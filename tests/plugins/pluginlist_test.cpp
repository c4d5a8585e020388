#include "pluginlist.h"
#include "pluginprobe.h"
#include "plugintestdir.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits.h>
#include <unistd.h>

namespace {

std::vector<std::string> Names(const CPluginList& list)
{
    std::vector<std::string> names;
    for (const PluginEntry& entry : list.Entries())
        names.push_back(entry.plugin->name);
    return names;
}

}

TEST(PluginSuffix, MatchesSoIgnoringCaseOnly)
{
    const struct {
        const char* name;
        bool match;
    } cases[] = {
        { "a.so", true },
        { "a.SO", true },
        { "a.So", true },
        { "/x/y/plugin.sO", true },
        { ".so", true },
        { "a.s", false },
        { "a.so.1", false },
        { "a.sox", false },
        { "aso", false },
        { "so", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPluginList::HasPluginSuffix(c.name), c.match) << c.name;
}

TEST(PluginFolders, NextToTheExecutableThenTheInstalledFolder)
{
    char exe[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    std::string folder(exe, static_cast<size_t>(length));
    folder.erase(folder.rfind('/'));

    const std::vector<std::string> folders = CPluginList::DefaultFolders();
    const std::string user = CPluginList::UserFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    ASSERT_EQ(folders.size(), user.empty() ? 2u : 3u);
    EXPECT_EQ(folders[0], folder + "/plugins");
    EXPECT_EQ(folders[1].rfind(folder + "/../", 0), 0u) << folders[1];
    EXPECT_NE(folders[1].find("/velorin/plugins"), std::string::npos) << folders[1];
    if (!user.empty()) {
        EXPECT_EQ(folders[2], user);
    }
}

TEST(PluginFolders, TheUsersOwnFolderLast)
{
    const struct {
        const char* dataHome;
        const char* home;
        const char* folder;
    } cases[] = {
        { "/home/ann/.data", "/home/ann", "/home/ann/.data/velorin/plugins" },
        { nullptr, "/home/ann", "/home/ann/.local/share/velorin/plugins" },
        { "", "/home/ann", "/home/ann/.local/share/velorin/plugins" },
        { "relative/data", "/home/ann", "/home/ann/.local/share/velorin/plugins" },
        { nullptr, nullptr, "" },
        { nullptr, "", "" },
        { "/srv/data", nullptr, "/srv/data/velorin/plugins" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPluginList::UserFolder(c.dataHome, c.home), c.folder)
            << (c.dataHome ? c.dataHome : "-") << " " << (c.home ? c.home : "-");
    }
}

class PluginDiscovery : public PluginTestDir {
protected:
    void SetUp() override
    {
        PluginTestDir::SetUp();
        Install("fixture_both", "plugins/a.so");
        Install("fixture_both", "plugins/b/c.so");
        Install("fixture_both", "plugins/b/d/e.SO");
        Install("fixture_both", "plugins/b/f.So");
        Install("fixture_both", "plugins/g.so");
        Install("fixture_both", "plugins/h.s");
        Install("fixture_both", "plugins/i.so.1");
        Install("fixture_both", "plugins/j.sox");
        Install("fixture_noentry", "plugins/k.so");
        Install("fixture_nulldescriptor", "plugins/l.so");
        Install("fixture_import", "plugins/m.so");
        Install("fixture_export", "plugins/n.so");
        WriteText(Path("plugins/o.so"), "not a library");
    }
};

TEST_F(PluginDiscovery, ListsLibrariesInScanOrderForEachDirection)
{
    CPluginList import(PLUGIN_CAN_IMPORT);
    import.FindPlugins({ Path("plugins") });
    EXPECT_EQ(Names(import), (std::vector<std::string> { "a.so", "c.so", "e.SO", "f.So", "g.so", "m.so" }));

    CPluginList exporter(PLUGIN_CAN_EXPORT);
    exporter.FindPlugins({ Path("plugins") });
    EXPECT_EQ(Names(exporter), (std::vector<std::string> { "a.so", "c.so", "e.SO", "f.So", "g.so", "n.so" }));

    for (const PluginEntry& entry : exporter.Entries())
        EXPECT_NE(entry.instance, nullptr);
    exporter.Release();
    EXPECT_TRUE(exporter.Entries().empty());
}

TEST_F(PluginDiscovery, BuiltInFirstAndFoldersInTurn)
{
    Install("fixture_both", "second/z.so");
    SerialPlugin builtIn {};
    builtIn.name = "Built In";

    CPluginList list(PLUGIN_CAN_IMPORT);
    list.FindPlugins({ Path("second"), Path("missing"), Path("plugins/b") });
    list.AddBuiltIn(&builtIn);
    EXPECT_EQ(Names(list), (std::vector<std::string> { "Built In", "z.so", "c.so", "e.SO", "f.So" }));
    EXPECT_EQ(list.Entries().front().instance, nullptr);
    EXPECT_EQ(list.InstanceOf(&builtIn), nullptr);
    EXPECT_NE(list.InstanceOf(list.Entries().back().plugin), nullptr);
}

TEST_F(PluginDiscovery, MissingFolderAndLoopsFindNothingTwice)
{
    CPluginList none(PLUGIN_CAN_IMPORT);
    none.FindPlugins({ Path("nothing here") });
    EXPECT_TRUE(none.Entries().empty());

    // A link back up the tree and the same folder given twice are scanned once.
    ASSERT_EQ(::symlink("..", Path("plugins/b/d/up").c_str()), 0);
    CPluginList list(PLUGIN_CAN_EXPORT);
    list.FindPlugins({ Path("plugins"), Path("plugins/") });
    EXPECT_EQ(Names(list), (std::vector<std::string> { "a.so", "c.so", "e.SO", "f.So", "g.so", "n.so" }));
}

// A library another user could replace would run code as this user: such libraries and folders
// are skipped, with everything below them.
TEST_F(PluginDiscovery, SkipsWhatOthersCanWrite)
{
    struct Case {
        const char* path;
        std::function<int(const std::string&)> loosen;
        bool needsRoot;
    } const cases[] = {
        { "plugins/a.so", [](const std::string& p) { return ::chmod(p.c_str(), 0775); }, false },
        { "plugins/g.so", [](const std::string& p) { return ::chmod(p.c_str(), 0757); }, false },
        { "plugins/b", [](const std::string& p) { return ::chmod(p.c_str(), 01777); }, false },
        { "plugins/m.so", [](const std::string& p) { return ::chown(p.c_str(), 61234, 61234); }, true },
    };
    // Giving a file away needs root with the right to do so.
    bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        if (!c.needsRoot)
            ASSERT_EQ(c.loosen(Path(c.path)), 0) << c.path;
        else if (root)
            root = c.loosen(Path(c.path)) == 0;
    }
    CPluginList list(PLUGIN_CAN_IMPORT);
    list.FindPlugins({ Path("plugins") });
    EXPECT_EQ(Names(list), root ? std::vector<std::string> {} : std::vector<std::string> { "m.so" });

    ASSERT_EQ(::chmod(Path("plugins").c_str(), 0777), 0);
    CPluginList none(PLUGIN_CAN_EXPORT);
    none.FindPlugins({ Path("plugins") });
    EXPECT_TRUE(none.Entries().empty());
}

TEST_F(PluginDiscovery, TryLoadPluginKeepsOnlyWhatOffersTheDirection)
{
    CPluginList list(PLUGIN_CAN_IMPORT);
    EXPECT_TRUE(list.TryLoadPlugin(Path("plugins/m.so")));
    EXPECT_FALSE(list.TryLoadPlugin(Path("plugins/n.so")));
    EXPECT_FALSE(list.TryLoadPlugin(Path("plugins/k.so")));
    EXPECT_FALSE(list.TryLoadPlugin(Path("plugins/l.so")));
    EXPECT_FALSE(list.TryLoadPlugin(Path("plugins/o.so")));
    EXPECT_FALSE(list.TryLoadPlugin(Path("plugins/absent.so")));
    EXPECT_EQ(Names(list), (std::vector<std::string> { "m.so" }));
    // The descriptor's opaque fields (version 7, reserved -1 in the fixture) do not matter.
    EXPECT_EQ(list.Entries().front().plugin->version, 7);
}

// A library that crashes or hangs as it is asked for its descriptor takes down a child process,
// not the program: it is skipped, named once, and named again only once it changed on disk.
TEST_F(PluginDiscovery, CrashingAndHangingLibrariesAreSkippedAndNamedOnce)
{
    Install("fixture_crash", "bad/crash.so");
    Install("fixture_hang", "bad/hang.so");
    Install("fixture_both", "bad/good.so");
    const std::vector<std::string> failed = { Path("bad/crash.so"), Path("bad/hang.so") };

    CPluginList first(PLUGIN_CAN_IMPORT);
    first.FindPlugins({ Path("bad") });
    EXPECT_EQ(Names(first), (std::vector<std::string> { "good.so" }));
    EXPECT_EQ(first.FailedPlugins(), failed);
    // A sanitizer may take a crash slowly enough to count as a hang; skipped either way.
    const PluginProbeResult crash = ProbePlugin(Path("bad/crash.so"));
    EXPECT_TRUE(crash == PluginProbeResult::Crashed || crash == PluginProbeResult::Hung);
    EXPECT_EQ(ProbePlugin(Path("bad/hang.so")), PluginProbeResult::Hung);

    CPluginList second(PLUGIN_CAN_EXPORT);
    second.FindPlugins({ Path("bad") });
    EXPECT_EQ(Names(second), (std::vector<std::string> { "good.so" }));
    EXPECT_TRUE(second.FailedPlugins().empty()) << "the probe result is kept";

    // A new version of the file is probed anew.
    std::filesystem::remove(Path("bad/crash.so"));
    Install("fixture_crash", "bad/crash.so");
    std::filesystem::last_write_time(
        Path("bad/crash.so"), std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    CPluginList third(PLUGIN_CAN_IMPORT);
    third.FindPlugins({ Path("bad") });
    EXPECT_EQ(third.FailedPlugins(), (std::vector<std::string> { Path("bad/crash.so") }));
}

// Whoever can write to a folder above a plugin folder can put another folder in its place: the
// whole chain up to / counts, along the path as given and along where its links lead.
TEST_F(PluginDiscovery, SkipsFoldersBelowAFolderOthersCanWrite)
{
    Install("fixture_both", "open/deeper/plugins/p.so");
    Install("fixture_both", "sticky/plugins/q.so");
    Install("fixture_both", "sticky/theirs/plugins/s.so");
    Install("fixture_both", "safe/plugins/r.so");
    ASSERT_EQ(::symlink(Path("open/deeper/plugins").c_str(), Path("safe/link").c_str()), 0);
    ASSERT_EQ(::symlink(Path("safe/plugins").c_str(), Path("open/link").c_str()), 0);
    ASSERT_EQ(::chmod(Path("open").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(Path("sticky").c_str(), 01777), 0);
    // In a sticky folder only an entry's owner can rename it: this user's folder there stays
    // this user's, another user's does not.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::lchown(Path("sticky/theirs").c_str(), 65534, 65534), 0);
    }
    const struct {
        const char* folder;
        bool listed;
    } cases[] = {
        { "safe/plugins", true },
        { "open/deeper/plugins", false },
        { "sticky/plugins", true },
        { "sticky/theirs/plugins", !asRoot },
        // Reached through a safe path, but the real folder lies below an open one.
        { "safe/link", false },
        // The real folder is safe, but the link lies in an open folder and can be swapped.
        { "open/link", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(CPluginList::IsChainTrusted(Path(c.folder)), c.listed);
        CPluginList list(PLUGIN_CAN_IMPORT);
        list.FindPlugins({ Path(c.folder) });
        EXPECT_EQ(list.Entries().size(), c.listed ? 1u : 0u);
    }
    // /tmp is sticky and everyone's: a folder there that does not exist yet is anybody's to make.
    EXPECT_FALSE(CPluginList::IsChainTrusted("/tmp/velorin-plugins/plugins"));
    EXPECT_TRUE(CPluginList::IsChainTrusted("/"));
}

// A descriptor that offers a direction without the function it needs is named and left out,
// never called.
TEST_F(PluginDiscovery, ADescriptorWithoutItsCreateFileFunctionIsRefusedByName)
{
    Install("fixture_nocreatefile", "incomplete/bad.so");
    Install("fixture_both", "incomplete/good.so");
    CPluginList list(PLUGIN_CAN_EXPORT);
    list.FindPlugins({ Path("incomplete") });
    EXPECT_EQ(Names(list), (std::vector<std::string> { "good.so" }));
    EXPECT_EQ(list.RefusedPlugins(),
        (std::vector<std::string> { "The plugin bad.so (" + Path("incomplete/bad.so")
            + ") was skipped: it offers export but has no createExportFile function." }));
    CPluginList again(PLUGIN_CAN_IMPORT);
    again.FindPlugins({ Path("incomplete") });
    EXPECT_EQ(Names(again), (std::vector<std::string> { "good.so" }));
    EXPECT_TRUE(again.RefusedPlugins().empty()) << "named once";

    SerialPlugin plugin {};
    plugin.flags = PLUGIN_CAN_IMPORT | PLUGIN_CAN_EXPORT;
    EXPECT_EQ(CPluginList::MissingFunction(&plugin, PLUGIN_CAN_IMPORT), "createImportFile");
    EXPECT_EQ(CPluginList::MissingFunction(&plugin, PLUGIN_CAN_EXPORT), "createExportFile");
}
