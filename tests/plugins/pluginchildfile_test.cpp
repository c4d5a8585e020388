#include "pluginchildfile.h"
#include "plugintestdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace {

const int TIMEOUT_MS = 1000;

// The fixture plugin, loaded for real, and its file objects driven through a child process.
class PluginChildFileTest : public PluginTestDir {
protected:
    void SetUp() override
    {
        PluginTestDir::SetUp();
        Install("fixture_both", "plugins/fixture.so");
        m_library = ::dlopen(Path("plugins/fixture.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        auto get = reinterpret_cast<GetSerialPluginFunc>(::dlsym(m_library, "GetSerialPlugin"));
        ASSERT_NE(get, nullptr);
        m_plugin = get();
        ASSERT_NE(m_plugin, nullptr);
    }
    void TearDown() override
    {
        ::unsetenv("VELORIN_FIXTURE_MISSING");
        if (m_library != nullptr)
            ::dlclose(m_library);
        PluginTestDir::TearDown();
    }

    SerialFileOps* NewFile(unsigned direction) const
    {
        return direction == PLUGIN_CAN_IMPORT ? m_plugin->createImportFile(nullptr)
                                              : m_plugin->createExportFile(nullptr);
    }
    void DestroyFile(unsigned direction, SerialFileOps* file) const
    {
        (direction == PLUGIN_CAN_IMPORT ? m_plugin->destroyImportFile : m_plugin->destroyExportFile)(file);
    }

    // Imports `name` through a child: the records read, and the error when it failed.
    bool Import(const std::string& name, std::vector<SerialRecord>* records, std::string* error)
    {
        SerialFileOps* file = NewFile(PLUGIN_CAN_IMPORT);
        bool ok = false;
        {
            CPluginChildFile child(m_plugin, m_library, PLUGIN_CAN_IMPORT, file);
            child.SetTimeoutMs(TIMEOUT_MS);
            if (child.Open(Path(name))) {
                SerialRecord record {};
                while (child.Read(record))
                    records->push_back(record);
                ok = child.Close();
            }
            *error = child.GetError();
        }
        DestroyFile(PLUGIN_CAN_IMPORT, file);
        return ok;
    }

    // Exports `count` one-byte records to `name` through a child.
    bool Export(const std::string& name, int count, std::string* error)
    {
        SerialFileOps* file = NewFile(PLUGIN_CAN_EXPORT);
        bool ok = false;
        {
            CPluginChildFile child(m_plugin, m_library, PLUGIN_CAN_EXPORT, file);
            child.SetTimeoutMs(TIMEOUT_MS);
            if (child.Open(Path(name))) {
                bool taken = true;
                for (int i = 0; i < count && taken; ++i)
                    taken = child.Write(Record(i * 0.5, { static_cast<unsigned char>('a' + i % 26) }));
                ok = child.Close() && taken;
            }
            *error = child.GetError();
        }
        DestroyFile(PLUGIN_CAN_EXPORT, file);
        return ok;
    }

    void* m_library = nullptr;
    SerialPlugin* m_plugin = nullptr;
};

} // namespace

TEST_F(PluginChildFileTest, CopiesBothWaysLikeThePluginItself)
{
    std::string bytes;
    for (int i = 0; i < 100000; ++i)
        bytes += static_cast<char>(i * 7);
    WriteText(Path("in.bin"), bytes);
    std::vector<SerialRecord> records;
    std::string error;
    ASSERT_TRUE(Import("in.bin", &records, &error)) << error;
    ASSERT_EQ(records.size(), 10000u);
    EXPECT_NEAR(records.back().time, 999.9, 1e-6);
    std::string back;
    for (const SerialRecord& record : records)
        back.append(reinterpret_cast<const char*>(record.data), record.count);
    EXPECT_EQ(back, bytes);

    // More records than one frame holds, and their order.
    ASSERT_TRUE(Export("out.bin", 20000, &error)) << error;
    const std::vector<unsigned char> written = ReadBytes(Path("out.bin"));
    ASSERT_EQ(written.size(), 20000u);
    for (size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(written[i], 'a' + i % 26) << i;
    EXPECT_TRUE(error.empty()) << error;
}

// Whatever the plugin does wrong in its child, the program lives on and says so by name.
TEST_F(PluginChildFileTest, CrashHangAndOverflowInEachFunctionAreNamed)
{
    const struct {
        const char* fault;
        unsigned direction;
        const char* expected;
    } cases[] = {
        { "crash-open", PLUGIN_CAN_IMPORT, "stopped: it was killed by signal 11" },
        { "crash-read", PLUGIN_CAN_IMPORT, "stopped: it was killed by signal 11" },
        { "crash-close", PLUGIN_CAN_IMPORT, "stopped: it was killed by signal 11" },
        { "crash-open", PLUGIN_CAN_EXPORT, "stopped: it was killed by signal 11" },
        { "crash-write", PLUGIN_CAN_EXPORT, "stopped: it was killed by signal 11" },
        { "crash-close", PLUGIN_CAN_EXPORT, "stopped: it was killed by signal 11" },
        { "hang-open", PLUGIN_CAN_IMPORT, "stopped: it did not answer within 1 s" },
        { "hang-read", PLUGIN_CAN_IMPORT, "stopped: it did not answer within 1 s" },
        { "hang-close", PLUGIN_CAN_IMPORT, "stopped: it did not answer within 1 s" },
        { "hang-open", PLUGIN_CAN_EXPORT, "stopped: it did not answer within 1 s" },
        { "hang-write", PLUGIN_CAN_EXPORT, "stopped: it did not answer within 1 s" },
        { "hang-close", PLUGIN_CAN_EXPORT, "stopped: it did not answer within 1 s" },
        // A sanitizer catches the overflow and ends the child itself; without one it dies of it.
        { "overflow-read", PLUGIN_CAN_IMPORT, "stopped: it " },
        { "overflow-write", PLUGIN_CAN_EXPORT, "stopped: it " },
        { "overflow-close", PLUGIN_CAN_EXPORT, "stopped: it " },
    };
    for (const auto& c : cases) {
        const bool importing = c.direction == PLUGIN_CAN_IMPORT;
        SCOPED_TRACE(std::string(c.fault) + (importing ? " import" : " export"));
        const std::string name = std::string(c.fault) + ".bin";
        WriteText(Path(name), "0123456789abcdefghij");
        std::string error;
        if (importing) {
            std::vector<SerialRecord> records;
            EXPECT_FALSE(Import(name, &records, &error));
        } else {
            EXPECT_FALSE(Export(name, 3, &error));
        }
        EXPECT_EQ(error.rfind("The plugin fixture.so stopped: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST_F(PluginChildFileTest, RefusedRecordsAndFailedClosesFailTheExport)
{
    std::string error;
    EXPECT_FALSE(Export("refuse-write.bin", 5, &error));
    EXPECT_EQ(error, "fixture refused record 2");
    // Everything was taken, but the plugin said after close that the file is not right.
    EXPECT_FALSE(Export("fail-close.bin", 5, &error));
    EXPECT_EQ(error, "fixture could not close the file");
    // An open that fails gives the plugin's own reason.
    std::vector<SerialRecord> records;
    EXPECT_FALSE(Import("missing.bin", &records, &error));
    EXPECT_EQ(error, "fixture cannot open " + Path("missing.bin"));
}

// A file object without a function the copy needs is refused before the plugin is called.
TEST_F(PluginChildFileTest, MissingFileFunctionsAreRefusedByName)
{
    WriteText(Path("data.bin"), "abc");
    const struct {
        const char* missing;
        unsigned direction;
    } cases[] = {
        { "open", PLUGIN_CAN_IMPORT },
        { "read", PLUGIN_CAN_IMPORT },
        { "close", PLUGIN_CAN_IMPORT },
        { "open", PLUGIN_CAN_EXPORT },
        { "write", PLUGIN_CAN_EXPORT },
        { "close", PLUGIN_CAN_EXPORT },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        ASSERT_EQ(::setenv("VELORIN_FIXTURE_MISSING", c.missing, 1), 0);
        SerialFileOps* file = NewFile(c.direction);
        {
            CPluginChildFile child(m_plugin, m_library, c.direction, file);
            EXPECT_EQ(child.MissingFunction(), c.missing);
            EXPECT_FALSE(child.Open(Path(c.direction == PLUGIN_CAN_IMPORT ? "data.bin" : "new.bin")));
            EXPECT_EQ(child.GetPid(), -1) << "no child was started";
            EXPECT_TRUE(child.NamesThePlugin());
            EXPECT_EQ(child.GetError(),
                std::string("The plugin fixture.so cannot be used: its file object has no ") + c.missing
                    + " function.");
        }
        DestroyFile(c.direction, file);
        EXPECT_FALSE(Exists(Path("new.bin")));
    }
}

// A hanging child is killed and reaped, and the program's own signals stay its own.
TEST_F(PluginChildFileTest, AStoppedChildLeavesNoProcessBehind)
{
    WriteText(Path("hang-read.bin"), "0123456789abcdefghij");
    SerialFileOps* file = NewFile(PLUGIN_CAN_IMPORT);
    pid_t pid = -1;
    {
        CPluginChildFile child(m_plugin, m_library, PLUGIN_CAN_IMPORT, file);
        child.SetTimeoutMs(TIMEOUT_MS);
        ASSERT_TRUE(child.Open(Path("hang-read.bin")));
        pid = child.GetPid();
        ASSERT_GT(pid, 0);
        // The terminal's signals are for the program: the child ignores them.
        ASSERT_EQ(::kill(pid, SIGINT), 0);
        SerialRecord record {};
        EXPECT_FALSE(child.Read(record));
        EXPECT_TRUE(child.HasStopped());
        EXPECT_NE(child.GetError().find("did not answer within 1 s"), std::string::npos) << child.GetError();
    }
    DestroyFile(PLUGIN_CAN_IMPORT, file);
    EXPECT_NE(::kill(pid, 0), 0) << "the child is gone and reaped";
}
