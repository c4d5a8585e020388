#include "plugintestdir.h"

#include <velorin/serialplugin.h>

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The text plugin of examples/plugins, loaded as the program loads it.
class TextPluginTest : public PluginTestDir {
protected:
    void SetUp() override
    {
        PluginTestDir::SetUp();
        m_library = ::dlopen(TextPlugin().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
        auto get = reinterpret_cast<GetSerialPluginFunc>(::dlsym(m_library, "GetSerialPlugin"));
        m_error = reinterpret_cast<GetSerialPluginErrorFunc>(::dlsym(m_library, "GetSerialPluginError"));
        ASSERT_NE(get, nullptr);
        ASSERT_NE(m_error, nullptr);
        m_plugin = get();
        ASSERT_NE(m_plugin, nullptr);
    }
    void TearDown() override
    {
        if (m_library != nullptr)
            ::dlclose(m_library);
        PluginTestDir::TearDown();
    }

    void Export(const std::string& path, const std::vector<SerialRecord>& records)
    {
        SerialFileOps* file = m_plugin->createExportFile(nullptr);
        ASSERT_NE(file, nullptr);
        ASSERT_NE(file->open(file, path.c_str()), 0);
        for (const SerialRecord& record : records)
            file->write(file, &record);
        file->close(file);
        m_plugin->destroyExportFile(file);
    }

    // The records of a file, or false when the plugin refuses to open it.
    bool Import(const std::string& path, std::vector<SerialRecord>* records)
    {
        SerialFileOps* file = m_plugin->createImportFile(nullptr);
        if (file == nullptr)
            return false;
        const bool opened = file->open(file, path.c_str()) != 0;
        SerialRecord record;
        while (opened && file->read(file, &record) != 0)
            records->push_back(record);
        if (opened)
            file->close(file);
        m_plugin->destroyImportFile(file);
        return opened;
    }

    void* m_library = nullptr;
    SerialPlugin* m_plugin = nullptr;
    GetSerialPluginErrorFunc m_error = nullptr;
};

TEST_F(TextPluginTest, DescriptorImportsAndExportsWithoutPages)
{
    EXPECT_EQ(m_plugin->flags, PLUGIN_CAN_IMPORT | PLUGIN_CAN_EXPORT);
    EXPECT_STREQ(m_plugin->name, "Text File");
    EXPECT_EQ(m_plugin->createImportPage, nullptr);
    EXPECT_EQ(m_plugin->createExportPage, nullptr);
}

TEST_F(TextPluginTest, ExportedRecordingComesBackTheSame)
{
    std::vector<unsigned char> all(255);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<unsigned char>(255 - i);
    const std::vector<SerialRecord> recording = {
        Record(0.0, { 0x00, 0x0A, 0xFF }),
        Record(0.1, { 0x41 }),
        Record(0.30000000000000004, {}),
        Record(1.234567, all),
        Record(86400.5, { 0x0D, 0x0A }),
        Record(86400.5, {}),
    };
    Export(Path("rec.txt"), recording);

    std::vector<SerialRecord> back;
    ASSERT_TRUE(Import(Path("rec.txt"), &back));
    ASSERT_EQ(back.size(), recording.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_NEAR(back[i].time, recording[i].time, 1e-7) << "record " << i;
        ASSERT_EQ(back[i].count, recording[i].count) << "record " << i;
        EXPECT_EQ(std::memcmp(back[i].data, recording[i].data, back[i].count), 0) << "record " << i;
    }

    const std::vector<unsigned char> text = ReadBytes(Path("rec.txt"));
    const std::string content(text.begin(), text.end());
    EXPECT_NE(content.find("\n0.000000 00 0A FF\n0.100000 41\n0.300000\n1.234567 FF FE"), std::string::npos)
        << content;
}

TEST_F(TextPluginTest, LargestTimesItReadsExportAsTimesItReadsAgain)
{
    // Fifteen integer digits is the most the reader takes; a half rounded up on export made sixteen.
    WriteText(Path("large.txt"), "999999999999999.5 01\n999999999999999.9 02\n");
    std::vector<SerialRecord> records;
    ASSERT_TRUE(Import(Path("large.txt"), &records));
    ASSERT_EQ(records.size(), 2u);
    Export(Path("again.txt"), records);
    std::vector<SerialRecord> back;
    ASSERT_TRUE(Import(Path("again.txt"), &back)) << m_error();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_NEAR(back[0].time, records[0].time, 1.0);
    EXPECT_NEAR(back[1].time, records[1].time, 1.0);
}

TEST_F(TextPluginTest, ReadsWhatAPersonMightWrite)
{
    WriteText(Path("hand.txt"),
        "\xEF\xBB\xBF# a comment\r\n"
        "\n"
        "   \t\n"
        "  # an indented comment\n"
        "0 48 69\r\n"
        ".5\t0d\t0a  \n"
        "2.25 ff\n"
        "3.\n"
        "7.0000001 00");
    std::vector<SerialRecord> records;
    ASSERT_TRUE(Import(Path("hand.txt"), &records));
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].time, 0.0);
    EXPECT_EQ(records[0].count, 2);
    EXPECT_EQ(records[0].data[1], 0x69);
    EXPECT_EQ(records[1].time, 0.5);
    EXPECT_EQ(records[1].data[0], 0x0D);
    EXPECT_EQ(records[2].data[0], 0xFF);
    EXPECT_EQ(records[3].time, 3.0);
    EXPECT_EQ(records[3].count, 0);
    EXPECT_NEAR(records[4].time, 7.0000001, 1e-12);
    EXPECT_STREQ(m_error(), "");
}

TEST_F(TextPluginTest, RefusesAFileWithALineItCannotReadAndSaysWhichLine)
{
    std::string tooMany = "1.0";
    for (int i = 0; i < 256; ++i)
        tooMany += " 01";
    const struct {
        std::string line;
        const char* reason;
    } cases[] = {
        { "abc", "expected a time" },
        { "1.5 4", "data byte 1 is not two hex digits" },
        { "1.5 41 GG", "data byte 2 is not two hex digits" },
        { "1.5 414", "data byte 1 is not two hex digits" },
        { "1,5 41", "not a plain number" },
        { "- 41", "expected a time" },
        { "1.5 41 # trailing", "data byte 2" },
        { "12345678901234567 00", "too large" },
        { "999999999999999.99 00", "too large" }, // 1e15 once a double
        { tooMany, "more than 255 data bytes" },
        { std::string(5000, '1'), "too long" },
        // A recording runs forwards from 0: the line above is at 0.0.
        { "-0.5 01", "before the start of the recording" },
        { "0.0 01\n0.000001 02\n0.0 03", "line 5: the time goes back" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 40));
        WriteText(Path("bad.txt"), "# header\n0.0 01\n" + c.line + "\n0.2 02\n");
        std::vector<SerialRecord> records;
        EXPECT_FALSE(Import(Path("bad.txt"), &records));
        EXPECT_TRUE(records.empty());
        const std::string error = m_error();
        EXPECT_NE(error.find(c.line.find('\n') == std::string::npos ? "line 3" : "line 5"), std::string::npos)
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::vector<SerialRecord> records;
    EXPECT_FALSE(Import(Path("missing.txt"), &records));
    EXPECT_NE(std::string(m_error()).find("cannot be opened"), std::string::npos);
}

TEST_F(TextPluginTest, EmptyFileHasNoRecordsAndExportReplacesAFile)
{
    WriteText(Path("empty.txt"), "");
    std::vector<SerialRecord> records;
    EXPECT_TRUE(Import(Path("empty.txt"), &records));
    EXPECT_TRUE(records.empty());

    WriteText(Path("old.txt"), std::string(10000, 'x'));
    Export(Path("old.txt"), { Record(0.5, { 1 }) });
    ASSERT_TRUE(Import(Path("old.txt"), &records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].data[0], 1);
}

// What cannot be a text recording is refused at once, however large: a line longer than any
// record needs (the plugin once counted it in an int and wrote before its buffer past 2 GiB), and
// anything that is not a regular file (a named pipe would block for ever, a device never end).
TEST_F(TextPluginTest, RefusesWhatCannotBeATextRecordingWithoutReadingItAll)
{
    // 2 GiB and 16 bytes of zeros in one line, sparse: nothing on the disk.
    const int fd = ::open(Path("huge.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t(1) << 31) + 16), 0);
    ::close(fd);
    ASSERT_EQ(::mkfifo(Path("pipe.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("folder.txt").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/dev/zero", Path("zero.txt").c_str()), 0);
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        { "huge.txt", "line 1: the line is too long" },
        { "pipe.txt", "not a regular file" },
        { "folder.txt", "not a regular file" },
        { "zero.txt", "not a regular file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        std::vector<SerialRecord> records;
        EXPECT_FALSE(Import(Path(c.name), &records));
        EXPECT_EQ(m_error(), Path(c.name) + (c.reason[0] == 'l' ? ", " : ": ") + c.reason);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "it read on";
    }
}

TEST_F(TextPluginTest, AFailedCloseSaysWhy)
{
    SerialFileOps* file = m_plugin->createExportFile(nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->open(file, "/dev/full"), 0) << m_error();
    const SerialRecord record = Record(0.5, { 1, 2, 3 });
    // The lines wait in a buffer; the full disk shows when they are written out at close.
    EXPECT_EQ(file->write(file, &record), 1);
    EXPECT_STREQ(m_error(), "");
    file->close(file);
    m_plugin->destroyExportFile(file);
    EXPECT_EQ(
        std::string(m_error()), "/dev/full: not every record could be written: No space left on device");
}
