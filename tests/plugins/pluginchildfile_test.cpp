/*
 * Tests running a plugin's file object in a child process. SetUp loads the fixture library, and
 * each test makes file objects from it in this process and hands them to CPluginChildFile, which
 * opens, reads or writes, and closes through a child and reports errors that name the plugin.
 * Import and Export wrap that sequence and destroy the file object only once the child object is
 * gone. The fixture chooses its fault from the target file's name and its missing functions from
 * VELORIN_FIXTURE_MISSING, so each case only sets a name or a variable. The last two tests carry
 * whole records and plain records both ways.
 */
#include "pluginchildfile.h"
#include "pluginfileobject.h"
#include "plugintestdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace {

// One second, which is why the hang cases expect the text "within 1 s"; a fixture function that
// never returns is cut off after this long.
const int TIMEOUT_MS = 1000;

// The fixture plugin, loaded for real, and its file objects driven through a child process.
class PluginChildFileTest : public PluginTestDir {
protected:
    void SetUp() override
    {
        PluginTestDir::SetUp();
        // This is the variant offering both directions, installed as fixture.so. GetSerialPlugin
        // takes the descriptor's name from the loaded file's name, so every error below names
        // fixture.so.
        Install("fixture_both", "plugins/fixture.so");
        m_library = ::dlopen(Path("plugins/fixture.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        auto get = reinterpret_cast<GetSerialPluginFunc>(::dlsym(m_library, "GetSerialPlugin"));
        ASSERT_NE(get, nullptr);
        m_plugin = get();
        ASSERT_NE(m_plugin, nullptr);
    }
    // The fixture reads VELORIN_FIXTURE_MISSING each time it makes a file object. Unsetting it
    // here keeps one test's missing slot out of the next test's file objects.
    void TearDown() override
    {
        ::unsetenv("VELORIN_FIXTURE_MISSING");
        if (m_library != nullptr)
            ::dlclose(m_library);
        PluginTestDir::TearDown();
    }

    // The page argument is null; the fixture's create-file functions ignore it.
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
            // The inner scope ends the child before DestroyFile frees the file object the child
            // was given.
            CPluginChildFile child(m_plugin, m_library, PLUGIN_CAN_IMPORT, file);
            child.SetTimeoutMs(TIMEOUT_MS);
            if (child.Open(Path(name))) {
                SerialRecord record {};
                // Read gives false both at the end of the data and when the child stops, so
                // whether the import succeeded rests on Close.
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
                // The loop stops at the first refused record; with "refuse-write" that is record
                // 2, so no later records are sent.
                bool taken = true;
                for (int i = 0; i < count && taken; ++i)
                    taken = child.Write(Record(i * 0.5, { static_cast<unsigned char>('a' + i % 26) }));
                // Both must hold, because "fail-close" takes every record and fails only at close.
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
    // The fixture reads these 100000 bytes 10 at a time, giving 10000 records stamped 0.0, 0.1,
    // and so on. The last one is at 9999 × 0.1 = 999.9 s.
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
    // Record i carries 'a' + i % 26, so record 26 is 'a' again and the file is the alphabet
    // repeated, 20000 bytes long.
    const std::vector<unsigned char> written = ReadBytes(Path("out.bin"));
    ASSERT_EQ(written.size(), 20000u);
    for (size_t i = 0; i < written.size(); ++i)
        ASSERT_EQ(written[i], 'a' + i % 26) << i;
    EXPECT_TRUE(error.empty()) << error;
}

// Whatever the plugin does wrong in its child, the program lives on and says so by name.
TEST_F(PluginChildFileTest, CrashHangAndOverflowInEachFunctionAreNamed)
{
    // Each fault string is also the file name, which is how the fixture picks the function that
    // misbehaves.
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
        // An export's target carries the fault too, since the fixture sees it in the name of the
        // file it opens.
        const std::string name = std::string(c.fault) + ".bin";
        WriteText(Path(name), "0123456789abcdefghij");
        std::string error;
        if (importing) {
            std::vector<SerialRecord> records;
            EXPECT_FALSE(Import(name, &records, &error));
        } else {
            // Three records are enough, because a write fault strikes on the first record.
            EXPECT_FALSE(Export(name, 3, &error));
        }
        // rfind at position 0 checks that the message begins with the plugin's name.
        EXPECT_EQ(error.rfind("The plugin fixture.so stopped: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST_F(PluginChildFileTest, RefusedRecordsAndFailedClosesFailTheExport)
{
    std::string error;
    // The fixture counts its writes and refuses the second, giving its own text through
    // GetSerialPluginError.
    EXPECT_FALSE(Export("refuse-write.bin", 5, &error));
    EXPECT_EQ(error, "fixture refused record 2");
    // Everything was taken, but the plugin said after close that the file is not right.
    EXPECT_FALSE(Export("fail-close.bin", 5, &error));
    // The fixture closes the file and only then sets its error, so this export fails at Close
    // after taking all five records.
    EXPECT_EQ(error, "fixture could not close the file");
    // An open that fails gives the plugin's own reason.
    std::vector<SerialRecord> records;
    // missing.bin was never written, so fopen fails in the child and the fixture's message carries
    // the full path.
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
        // This must come before NewFile, because the fixture reads the variable while it fills the
        // file table.
        ASSERT_EQ(::setenv("VELORIN_FIXTURE_MISSING", c.missing, 1), 0);
        SerialFileOps* file = NewFile(c.direction);
        {
            CPluginChildFile child(m_plugin, m_library, c.direction, file);
            // The empty slot is found from the file table itself, before any child exists.
            EXPECT_EQ(child.MissingFunction(), c.missing);
            EXPECT_FALSE(child.Open(Path(c.direction == PLUGIN_CAN_IMPORT ? "data.bin" : "new.bin")));
            EXPECT_EQ(child.GetPid(), -1) << "no child was started";
            EXPECT_TRUE(child.NamesThePlugin());
            EXPECT_EQ(child.GetError(),
                std::string("The plugin fixture.so cannot be used: its file object has no ") + c.missing
                    + " function.");
        }
        DestroyFile(c.direction, file);
        // The export was refused before open, so its target file was never created.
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
    // kill with signal 0 only tests whether the process exists. An unreaped zombie would still
    // pass that test, so failure here means the child was killed and waited for.
    EXPECT_NE(::kill(pid, 0), 0) << "the child is gone and reaped";
}

// The text plugin's richer file object in its child: whole records cross both ways, and the plain
// Read and Write still carry what a SerialRecord holds.
TEST_F(PluginChildFileTest, RicherRecordsCrossWholeAndPlainReadsGetTheirData)
{
    void* library = ::dlopen(TextPlugin().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const SerialPlugin* plugin = reinterpret_cast<GetSerialPluginFunc>(::dlsym(library, "GetSerialPlugin"))();
    std::string bytes300;
    for (int i = 0; i < 300; ++i)
        bytes300 += " 5A";
    // The first line carries channel 2 and the bytes 41 42, "break" is an event with no data, the
    // 1.0 s line has 300 bytes and the last line has none.
    const std::string text = "# Velorin text recording: time in seconds, then the data bytes in hex\n"
                             "0.000000001 @2 41 42\n0.500000 break\n1.000000"
        + bytes300 + "\n2.000000\n";
    WriteText(Path("in.txt"), text);

    struct Seen {
        int64_t time;
        uint16_t channel;
        uint8_t kind;
        size_t size;
        bool operator==(const Seen& o) const
        {
            return time == o.time && channel == o.channel && kind == o.kind && size == o.size;
        }
    };
    std::vector<Seen> whole;
    {
        // The text plugin offers the richer interface, so whole records, with channel and kind,
        // cross the child.
        CPluginFileObject file(plugin, library, PLUGIN_CAN_IMPORT, nullptr);
        ASSERT_TRUE(file.IsRich());
        CPluginChildFile child(plugin, library, file);
        child.SetTimeoutMs(TIMEOUT_MS);
        ASSERT_TRUE(child.Open(Path("in.txt"))) << child.GetError();
        VelorinRecordView record;
        while (child.ReadRecord(record))
            whole.push_back({ record.timeNs, record.channel, record.kind, record.size });
        EXPECT_TRUE(child.Close()) << child.GetError();
    }
    const std::vector<Seen> expected
        = { { 1, 2, velorin::KIND_DATA, 2 }, { 500000000, 0, velorin::KIND_BREAK, 0 },
              { 1000000000, 0, velorin::KIND_DATA, 300 }, { 2000000000, 0, velorin::KIND_DATA, 0 } };
    EXPECT_TRUE(whole == expected);

    std::vector<SerialRecord> plain;
    {
        CPluginFileObject file(plugin, library, PLUGIN_CAN_IMPORT, nullptr);
        CPluginChildFile child(plugin, library, file);
        ASSERT_TRUE(child.Open(Path("in.txt")));
        SerialRecord record {};
        while (child.Read(record))
            plain.push_back(record);
        EXPECT_TRUE(child.Close());
        // A plain SerialRecord has no place for the break, so it is skipped. A plain record holds
        // at most 255 bytes, so the 300-byte record becomes 255 + 45, both stamped 1.0 s.
        EXPECT_EQ(child.GetSkippedEvents(), 1u);
        EXPECT_EQ(child.GetSplitRecords(), 1u);
    }
    ASSERT_EQ(plain.size(), 4u);
    // The first record's 1 ns becomes 1e-9 s in the plain record's time.
    EXPECT_EQ(plain[0].time, 1e-9);
    EXPECT_EQ(plain[1].count, 255);
    EXPECT_EQ(plain[2].count, 45);
    EXPECT_EQ(plain[2].time, 1.0);
    EXPECT_EQ(plain[3].count, 0);

    // Back out: whole records and a plain one, into the same text.
    {
        CPluginFileObject file(plugin, library, PLUGIN_CAN_EXPORT, nullptr);
        ASSERT_TRUE(file.IsRich());
        CPluginChildFile child(plugin, library, file);
        ASSERT_TRUE(child.Open(Path("out.txt")));
        const std::vector<unsigned char> long300(300, 0x5A);
        VelorinRecordView record;
        record.timeNs = 1;
        record.channel = 2;
        record.data = reinterpret_cast<const unsigned char*>("AB");
        record.size = 2;
        EXPECT_TRUE(child.WriteRecord(record));
        record = VelorinRecordView();
        record.timeNs = 500000000;
        record.kind = velorin::KIND_BREAK;
        EXPECT_TRUE(child.WriteRecord(record));
        record.timeNs = 1000000000;
        record.kind = velorin::KIND_DATA;
        record.data = long300.data();
        record.size = long300.size();
        EXPECT_TRUE(child.WriteRecord(record));
        // A plain record written between rich ones lands as an empty data line at 2.0 s, finishing
        // the same text.
        EXPECT_TRUE(child.Write(Record(2.0, {})));
        EXPECT_TRUE(child.Close()) << child.GetError();
    }
    const std::vector<unsigned char> written = ReadBytes(Path("out.txt"));
    // The output matches the file read earlier byte for byte, header included.
    EXPECT_EQ(std::string(written.begin(), written.end()), text);
    ::dlclose(library);
}

// A plugin with only the five functions is used through them, whatever the caller reads or writes.
TEST_F(PluginChildFileTest, AFiveFunctionPluginStillWorksWithWholeRecords)
{
    // The fixture offers only the five functions of its file table, so it has no richer interface
    // to find.
    EXPECT_EQ(CPluginFileObject::RichInterfaceOf(m_library, PLUGIN_CAN_IMPORT), nullptr);
    {
        CPluginFileObject file(m_plugin, m_library, PLUGIN_CAN_EXPORT, nullptr);
        ASSERT_FALSE(file.IsRich());
        ASSERT_FALSE(file.IsNull());
        CPluginChildFile child(m_plugin, m_library, file);
        child.SetTimeoutMs(TIMEOUT_MS);
        ASSERT_TRUE(child.Open(Path("out.bin")));
        const std::vector<unsigned char> long600(600, 'x');
        VelorinRecordView record;
        record.channel = 3;
        record.data = long600.data();
        record.size = long600.size();
        // The 600 bytes go out through the plain Write in pieces of at most 255 bytes, which
        // counts as one split record.
        EXPECT_TRUE(child.WriteRecord(record));
        // A marker has no place in a plain record, so it is skipped and counted in
        // GetSkippedEvents.
        record.kind = velorin::KIND_MARKER;
        EXPECT_TRUE(child.WriteRecord(record));
        EXPECT_TRUE(child.Close()) << child.GetError();
        EXPECT_EQ(child.GetSkippedEvents(), 1u);
        EXPECT_EQ(child.GetSplitRecords(), 1u);
    }
    // Channel 3 is dropped; only the bytes reach the file.
    EXPECT_EQ(ReadBytes(Path("out.bin")), std::vector<unsigned char>(600, 'x'));

    // The fixture reads these 15 bytes 10 at a time, giving two records; the second comes at its
    // 0.1 s step, which is 100000000 ns.
    WriteText(Path("in.bin"), "0123456789abcde");
    CPluginFileObject file(m_plugin, m_library, PLUGIN_CAN_IMPORT, nullptr);
    CPluginChildFile child(m_plugin, m_library, file);
    ASSERT_TRUE(child.Open(Path("in.bin")));
    VelorinRecordView record;
    ASSERT_TRUE(child.ReadRecord(record));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data), record.size), "0123456789");
    ASSERT_TRUE(child.ReadRecord(record));
    EXPECT_EQ(record.timeNs, 100000000);
    EXPECT_EQ(record.kind, velorin::KIND_DATA);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data), record.size), "abcde");
    EXPECT_FALSE(child.ReadRecord(record));
    EXPECT_TRUE(child.Close());
}
