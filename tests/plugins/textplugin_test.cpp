/*
 * Loads the built text plugin with dlopen and reaches it through the descriptor from
 * GetSerialPlugin and the error text from GetSerialPluginError. Export and Import run one file
 * object through its whole life: create, open, write or read until it returns 0, close, destroy.
 * The tests check round trips, the text the plugin writes, the forms of hand-written input it
 * accepts, and the exact reasons it gives for refusing a file. TextPluginRichTest also takes
 * GetSerialPluginEx from the same library. Its records carry nanosecond times, channels, kinds and
 * data of any length, and the tests check that both interfaces read the same files.
 */
#include "plugintestdir.h"

#include <velorin/serialplugin.h>

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

// The text plugin of examples/plugins, loaded as the program loads it.
class TextPluginTest : public PluginTestDir {
protected:
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here and not in the
    // middle of a test. A fatal assertion here stops the test body from running, and TearDown
    // still runs.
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
        // dlopen may have failed in SetUp, leaving m_library null.
        if (m_library != nullptr)
            ::dlclose(m_library);
        PluginTestDir::TearDown();
    }

    // Results of write are ignored here. A failed ASSERT returns only from this helper, and the
    // caller then finds out through Import.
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
        // Records are appended to whatever the vector already holds, and open's result is returned
        // so callers can read m_error for the reason.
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
    // Returns the text of the last failure. After a successful call it is empty.
    GetSerialPluginErrorFunc m_error = nullptr;
};

TEST_F(TextPluginTest, DescriptorImportsAndExportsWithoutPages)
{
    // Both flags and nothing else. With no page creators the program has no wizard pages to show
    // for this plugin.
    EXPECT_EQ(m_plugin->flags, PLUGIN_CAN_IMPORT | PLUGIN_CAN_EXPORT);
    EXPECT_STREQ(m_plugin->name, "Text File");
    EXPECT_EQ(m_plugin->createImportPage, nullptr);
    EXPECT_EQ(m_plugin->createExportPage, nullptr);
}

TEST_F(TextPluginTest, ExportedRecordingComesBackTheSame)
{
    // 255 bytes is the most a SerialRecord can carry. Running them in descending order tests every
    // byte value at a position the reader must keep.
    std::vector<unsigned char> all(255);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<unsigned char>(255 - i);
    // These cover bytes that look like line ends, an empty record, a time that prints with float
    // noise, the largest record, and two records with the same time.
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
        // Times are written with six decimals, so the round trip holds only to that precision.
        // Every time chosen here has at most six decimals.
        EXPECT_NEAR(back[i].time, recording[i].time, 1e-7) << "record " << i;
        ASSERT_EQ(back[i].count, recording[i].count) << "record " << i;
        EXPECT_EQ(std::memcmp(back[i].data, recording[i].data, back[i].count), 0) << "record " << i;
    }

    const std::vector<unsigned char> text = ReadBytes(Path("rec.txt"));
    const std::string content(text.begin(), text.end());
    // The leading newline shows that a line comes before the first record. An empty record is
    // written as its time alone, and hex is written in upper case.
    EXPECT_NE(content.find("\n0.000000 00 0A FF\n0.100000 41\n0.300000\n1.234567 FF FE"), std::string::npos)
        << content;
}

TEST_F(TextPluginTest, LargestTimesItReadsExportAsTimesItReadsAgain)
{
    // Fifteen integer digits is the most the reader takes; a half rounded up on export made sixteen.
    WriteText(Path("large.txt"), "999999999999999.5 01\n999999999999999.9 02\n");
    // The reader accepts both lines. The test then checks that exporting and importing them again
    // still works.
    std::vector<SerialRecord> records;
    ASSERT_TRUE(Import(Path("large.txt"), &records));
    ASSERT_EQ(records.size(), 2u);
    Export(Path("again.txt"), records);
    std::vector<SerialRecord> back;
    ASSERT_TRUE(Import(Path("again.txt"), &back)) << m_error();
    ASSERT_EQ(back.size(), 2u);
    // A tolerance of 1.0 allows for rounding to six decimals at this magnitude. What matters is
    // that the second import succeeds.
    EXPECT_NEAR(back[0].time, records[0].time, 1.0);
    EXPECT_NEAR(back[1].time, records[1].time, 1.0);
}

TEST_F(TextPluginTest, ReadsWhatAPersonMightWrite)
{
    // A byte order mark, CRLF line ends, blank and whitespace-only lines, and comments with or
    // without indent are all skipped. Times may lack a leading zero or trailing digits, fields may
    // be split by tabs, hex may be lower case, and the last line needs no newline.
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
    // More than six decimals are kept on import, so reading is finer than exporting.
    EXPECT_NEAR(records[4].time, 7.0000001, 1e-12);
    // A successful import leaves the error text empty.
    EXPECT_STREQ(m_error(), "");
}

TEST_F(TextPluginTest, RefusesAFileWithALineItCannotReadAndSaysWhichLine)
{
    // 256 bytes is one more than a record holds.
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
    // A missing file fails at open with its own reason.
    EXPECT_FALSE(Import(Path("missing.txt"), &records));
    EXPECT_NE(std::string(m_error()).find("cannot be opened"), std::string::npos);
}

TEST_F(TextPluginTest, EmptyFileHasNoRecordsAndExportReplacesAFile)
{
    // An empty file is a valid recording with no records.
    WriteText(Path("empty.txt"), "");
    std::vector<SerialRecord> records;
    EXPECT_TRUE(Import(Path("empty.txt"), &records));
    EXPECT_TRUE(records.empty());

    WriteText(Path("old.txt"), std::string(10000, 'x'));
    // If old.txt were not truncated, its leftover 'x' bytes would make the following import fail.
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
    // This is 2^31 + 16 bytes, beyond a signed 32-bit count, yet sparse so it costs no disk space.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t(1) << 31) + 16), 0);
    ::close(fd);
    ASSERT_EQ(::mkfifo(Path("pipe.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(Path("folder.txt").c_str(), 0700), 0);
    // The link's target is what gets checked. /dev/zero is a device, so the link is refused as not
    // a regular file.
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
        // Line errors read "path, line N: reason" and file errors read "path: reason". The first
        // letter of the reason picks which separator the test expects.
        EXPECT_EQ(m_error(), Path(c.name) + (c.reason[0] == 'l' ? ", " : ": ") + c.reason);
        // Five seconds is far less than reading 2 GiB or draining /dev/zero would take, so a
        // reader that scans the whole input fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "it read on";
    }
}

TEST_F(TextPluginTest, AFailedCloseSaysWhy)
{
    SerialFileOps* file = m_plugin->createExportFile(nullptr);
    ASSERT_NE(file, nullptr);
    // Opening /dev/full for writing succeeds. Only writing the data out fails.
    ASSERT_NE(file->open(file, "/dev/full"), 0) << m_error();
    const SerialRecord record = Record(0.5, { 1, 2, 3 });
    // The lines wait in a buffer; the full disk shows when they are written out at close.
    EXPECT_EQ(file->write(file, &record), 1);
    EXPECT_STREQ(m_error(), "");
    file->close(file);
    m_plugin->destroyExportFile(file);
    // The message is the path, the plugin's text, and the system's wording for ENOSPC.
    EXPECT_EQ(
        std::string(m_error()), "/dev/full: not every record could be written: No space left on device");
}

// A record of the richer interface, with its payload kept beside it.
struct RichRecord {
    int64_t time;
    uint16_t channel;
    uint8_t kind;
    std::vector<unsigned char> data;

    // Comparing every member means a vector comparison checks time, channel, kind and bytes for
    // each record.
    bool operator==(const RichRecord& o) const
    {
        return time == o.time && channel == o.channel && kind == o.kind && data == o.data;
    }
};

// Lets gtest print a mismatched record in a readable form.
std::ostream& operator<<(std::ostream& out, const RichRecord& r)
{
    return out << r.time << " ns, channel " << r.channel << ", kind " << int(r.kind) << ", " << r.data.size()
               << " bytes";
}

// The text plugin through GetSerialPluginEx, as the program uses it when a library offers it.
class TextPluginRichTest : public TextPluginTest {
protected:
    void SetUp() override
    {
        TextPluginTest::SetUp();
        auto get = reinterpret_cast<GetSerialPluginExFunc>(::dlsym(m_library, "GetSerialPluginEx"));
        ASSERT_NE(get, nullptr);
        m_ex = get();
        ASSERT_NE(m_ex, nullptr);
    }

    // size tells the plugin which record layout the caller knows. data points into r.data, which
    // stays alive only for the write call.
    void ExportRich(const std::string& path, const std::vector<RichRecord>& records)
    {
        SerialFileOpsEx* file = m_ex->createExportFile(nullptr);
        ASSERT_NE(file, nullptr);
        ASSERT_NE(file->open(file, path.c_str()), 0) << m_error();
        for (const RichRecord& r : records) {
            SerialRecordEx record {};
            record.size = sizeof record;
            record.time = r.time;
            record.channel = r.channel;
            record.kind = r.kind;
            record.data = r.data.data();
            record.length = r.data.size();
            EXPECT_EQ(file->write(file, &record), 1);
        }
        file->close(file);
        m_ex->destroyExportFile(file);
    }

    bool ImportRich(const std::string& path, std::vector<RichRecord>* records)
    {
        SerialFileOpsEx* file = m_ex->createImportFile(nullptr);
        if (file == nullptr)
            return false;
        const bool opened = file->open(file, path.c_str()) != 0;
        SerialRecordEx record {};
        // size is set once. Each read fills the same struct, and its bytes are copied out before
        // the next read.
        record.size = sizeof record;
        while (opened && file->read(file, &record) != 0)
            records->push_back(
                { record.time, record.channel, record.kind, { record.data, record.data + record.length } });
        if (opened)
            file->close(file);
        m_ex->destroyImportFile(file);
        return opened;
    }

    const SerialPluginEx* m_ex = nullptr;
};

TEST_F(TextPluginRichTest, KeepsChannelsEveryKindNanosecondsAndLongRecords)
{
    // The descriptor reports its own size and version so the program can tell which layout it
    // holds.
    EXPECT_EQ(m_ex->size, sizeof(SerialPluginEx));
    EXPECT_EQ(m_ex->version, SERIAL_PLUGIN_EX_VERSION);
    std::vector<unsigned char> long1000(1000);
    for (size_t i = 0; i < long1000.size(); ++i)
        long1000[i] = static_cast<unsigned char>(i * 7);
    // Times are in nanoseconds. The set includes one record of each kind the test names, channel
    // 65535 at the top of the uint16 range, kind 42 which has no name, a 1000-byte record, and
    // 9e18 ns near the top of int64.
    const std::vector<RichRecord> recording = {
        { 0, 0, SERIAL_KIND_DATA, { 0x41, 0x42 } },
        { 1, 1, SERIAL_KIND_DATA, { 0x43 } },
        { 87000, 0, SERIAL_KIND_LINE_STATE, { 0x03, 0, 0, 0 } },
        { 90000, 1, SERIAL_KIND_BREAK, {} },
        { 500000000, 0, SERIAL_KIND_FRAMING_ERROR, {} },
        { 600000000, 0, SERIAL_KIND_PARITY_ERROR, {} },
        { 700000000, 2, SERIAL_KIND_OVERRUN, { 0x10, 0, 0, 0, 0, 0, 0, 0 } },
        { 800000000, 0, SERIAL_KIND_SETTINGS, { 0x80, 0x25, 0, 0, 8, 0, 0, 0 } },
        { 1000000000, 65535, SERIAL_KIND_MARKER, { 's', 't' } },
        { 1100000000, 0, 42, { 0x01 } }, // a kind of a later version
        { 1500000123, 0, SERIAL_KIND_DATA, long1000 },
        { 9000000000000000000, 0, SERIAL_KIND_DATA, {} },
    };
    ExportRich(Path("rich.txt"), recording);
    const std::vector<unsigned char> bytes = ReadBytes(Path("rich.txt"));
    const std::string text(bytes.begin(), bytes.end());
    // Six decimals are written unless the time needs more, as in the 1 ns record. The channel is
    // written as "@N" only when it is not 0. A kind's name comes before its bytes, and a kind
    // without a name is written as kind-N.
    EXPECT_EQ(text.substr(0, text.find("\n1.500000123")),
        "# Velorin text recording: time in seconds, then the data bytes in hex\n"
        "0.000000 41 42\n0.000000001 @1 43\n0.000087 line-state 03 00 00 00\n0.000090 @1 break\n"
        "0.500000 framing-error\n0.600000 parity-error\n0.700000 @2 overrun 10 00 00 00 00 00 00 00\n"
        "0.800000 settings 80 25 00 00 08 00 00 00\n1.000000 @65535 marker 73 74\n1.100000 kind-42 01");
    // 9e18 ns is printed as whole seconds with six decimals.
    EXPECT_NE(text.find("\n9000000000.000000\n"), std::string::npos);

    std::vector<RichRecord> back;
    ASSERT_TRUE(ImportRich(Path("rich.txt"), &back)) << m_error();
    // Every field comes back exactly, including the unnamed kind and the 1000 bytes.
    EXPECT_EQ(back, recording);

    // The five functions read the same file as before: the data of every channel, no events; a
    // record longer than they carry refuses the file as any such line always did.
    ExportRich(Path("short.txt"), std::vector<RichRecord>(recording.begin(), recording.begin() + 10));
    std::vector<SerialRecord> plain;
    ASSERT_TRUE(Import(Path("short.txt"), &plain)) << m_error();
    // Of the first ten records, only the two data records on channels 0 and 1 come through the
    // plain functions. Events such as break and settings are left out.
    ASSERT_EQ(plain.size(), 2u);
    // "0.000000001" parses to exactly the double 1e-9.
    EXPECT_EQ(plain[1].time, 1e-9);
    EXPECT_EQ(plain[1].data[0], 0x43);
    // rich.txt also holds the 1000-byte record, which is more than a plain record can carry.
    EXPECT_FALSE(Import(Path("rich.txt"), &plain));
    EXPECT_NE(std::string(m_error()).find("more than 255 data bytes"), std::string::npos) << m_error();
}

TEST_F(TextPluginRichTest, OlderTextReadsTheSameAndNewLinesAreCheckedToo)
{
    WriteText(Path("old.txt"), "# old\n0 48 69\n.5\t0d\t0a  \n3.\n7.0000001 00\n");
    std::vector<RichRecord> records;
    ASSERT_TRUE(ImportRich(Path("old.txt"), &records)) << m_error();
    // Lines in the older form come back on channel 0 with kind 0, and their seconds become
    // nanoseconds: 7.0000001 s is 7000000100 ns.
    const std::vector<RichRecord> expected = {
        { 0, 0, 0, { 0x48, 0x69 } },
        { 500000000, 0, 0, { 0x0D, 0x0A } },
        { 3000000000, 0, 0, {} },
        { 7000000100, 0, 0, { 0 } },
    };
    EXPECT_EQ(records, expected);

    // "@65536" is past uint16. Words that are not kind names, such as "brake", are read as hex,
    // and "break" after a data byte counts as data. kind-256 does not fit in a byte. 9300000000 s
    // is more nanoseconds than int64 can hold. In the last case, @4 going back to 0.25 is allowed
    // because each channel keeps its own order.
    const struct {
        std::string line;
        const char* reason;
    } cases[] = {
        { "1.0 @ 41", "the channel is not a number" },
        { "1.0 @65536 41", "the channel is not a number" },
        { "1.0 @1x 41", "the channel is not a number" },
        { "1.0 brake", "data byte 1 is not two hex digits" },
        { "1.0 41 break", "data byte 2 is not two hex digits" },
        { "1.0 kind-256", "data byte 1" },
        { "9300000000 41", "the time is too large" },
        // Times go forward within each channel, not across them.
        { "0.5 @3 41\n0.25 @4 42\n0.1 @3 43",
            "line 5: the time goes back from the line before on channel 3" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteText(Path("bad.txt"), "# header\n0.0 01\n" + c.line + "\n");
        std::vector<RichRecord> none;
        EXPECT_FALSE(ImportRich(Path("bad.txt"), &none));
        const std::string error = m_error();
        EXPECT_NE(error.find(c.line.find('\n') == std::string::npos ? "line 3" : "line 5"), std::string::npos)
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // A line longer than any record may be is refused without reading it all.
    WriteText(Path("huge.txt"), "0.5 " + std::string(20 * 1024 * 1024, '4'));
    EXPECT_FALSE(ImportRich(Path("huge.txt"), &records));
    EXPECT_EQ(m_error(), Path("huge.txt") + ", line 1: the line is too long");
}
