#include "scratchdir.h"
#include "velorintempfile.h"

#include <cstring>
#include <sys/stat.h>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Encoded(double time, uint32_t count, const std::string& data)
{
    Bytes b(12);
    std::memcpy(b.data(), &time, 8);
    std::memcpy(b.data() + 8, &count, 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::pair<double, std::string>> ReadAll(CSerialFile& file)
{
    std::vector<std::pair<double, std::string>> out;
    CSerialRecord r;
    while (file.Read(&r))
        out.emplace_back(r.record.time, std::string(reinterpret_cast<char*>(r.record.data), r.record.count));
    return out;
}

void WriteRecords(CSerialFile& file, int count, double firstTime, char fill)
{
    for (int i = 0; i < count; ++i) {
        std::string data(static_cast<size_t>(i % 4), fill);
        CSerialRecord r(firstTime + i, data.data(), static_cast<unsigned char>(data.size()));
        file.Write(&r);
    }
}

using TempFileTest = ScratchDirTest;

TEST_F(TempFileTest, RecordsTakeTwelveBytesPlusData)
{
    const std::string path = Path("work.dat");
    CVelorinTempFile f;
    ASSERT_TRUE(f.Open(path));
    CSerialRecord end(12.25, nullptr, 0), ab(0.5, "AB", 2);
    EXPECT_TRUE(f.Write(&end));
    EXPECT_TRUE(f.Write(&ab));
    f.Close();
    EXPECT_EQ(ReadBytes(path), Cat(Encoded(12.25, 0, ""), Encoded(0.5, 2, "AB")));
}

TEST_F(TempFileTest, DamagedTailReadsAsTheEnd)
{
    struct Case {
        const char* label;
        Bytes tail;
    } const cases[] = {
        { "cut in the time", Bytes(5, 0) },
        { "cut in the count", Bytes(10, 0) },
        { "cut in the data", Encoded(3.0, 4, "ab") },
        // Reading stops there although a good record follows.
        { "count of 300", Cat(Encoded(3.0, 300, std::string(300, 'z')), Encoded(4.0, 1, "c")) },
        { "count of 256", Cat(Encoded(3.0, 256, std::string(256, 'z')), Encoded(4.0, 1, "c")) },
    };
    for (const Case& c : cases) {
        Bytes bytes = Encoded(1.0, 1, "a");
        const Bytes second = Encoded(2.0, 255, std::string(255, 'b'));
        bytes.insert(bytes.end(), second.begin(), second.end());
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        const std::string path = Path("damaged.dat");
        WriteBytes(path, bytes);
        CVelorinTempFile f;
        ASSERT_TRUE(f.Open(path));
        const auto got = ReadAll(f);
        ASSERT_EQ(got.size(), 2u) << c.label;
        EXPECT_EQ(got[0], std::make_pair(1.0, std::string("a"))) << c.label;
        EXPECT_EQ(got[1], std::make_pair(2.0, std::string(255, 'b'))) << c.label;
    }
}

TEST_F(TempFileTest, ReopeningKeepsOldContentBeyondWhatIsWritten)
{
    const std::string path = Path("work.dat");
    auto first = std::make_unique<CVelorinTempFile>();
    ASSERT_TRUE(first->Open(path));
    WriteRecords(*first, 10, 100.0, 'o');
    first->Close();

    // A second object on the same name, while the first still exists.
    CVelorinTempFile second;
    ASSERT_TRUE(second.Open(path));
    WriteRecords(second, 3, 0.0, 'n');
    second.Rewind();
    const auto got = ReadAll(second);
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[0].first, 0.0);
    EXPECT_EQ(got[2].first, 2.0);
    EXPECT_EQ(got[3].first, 103.0);
    EXPECT_EQ(got[9].first, 109.0);
    second.Close();
    first.reset();
}

TEST_F(TempFileTest, DestructorDeletesTheFileAndTheNameStartsAfresh)
{
    const std::string path = Path("work.dat");
    {
        CVelorinTempFile f;
        ASSERT_TRUE(f.Open(path));
        WriteRecords(f, 5, 0.0, 'a');
    }
    EXPECT_FALSE(Exists(path));
    CVelorinTempFile again;
    ASSERT_TRUE(again.Open(path));
    EXPECT_TRUE(ReadAll(again).empty());
}

TEST_F(TempFileTest, NeverOpenedDeletesNothing)
{
    const std::string path = Path("keep.dat");
    WriteBytes(path, { 1, 2, 3 });
    {
        CVelorinTempFile f;
        EXPECT_FALSE(f.Open(Path("missing/work.dat")));
    }
    EXPECT_TRUE(Exists(path));
}

TEST_F(TempFileTest, NewNameIsPrivateAndInTheTemporaryFolder)
{
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TMPDIR", Dir().c_str(), 1);
    const std::string name = CVelorinTempFile::NewTempName();
    const std::string other = CVelorinTempFile::NewTempName();
    if (old != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    ASSERT_EQ(name.rfind(Dir() + "/velorin-", 0), 0u) << name;
    EXPECT_EQ(name.size(), Dir().size() + std::strlen("/velorin-XXXXXX.dat"));
    EXPECT_EQ(name.substr(name.size() - 4), ".dat");
    EXPECT_NE(name, other);
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    ::unlink(name.c_str());
    ::unlink(other.c_str());
}

// A timing tool writes the new data under the name plus "x", swaps it in and then drops its own
// object, which must leave the file now held by the working object alone.
TEST_F(TempFileTest, ToolSwapHandsTheLongerNameToTheWorkingFile)
{
    const std::string name = Path("velorin-abcdef.dat");
    const std::string longer = name + "x";
    auto working = std::make_unique<CVelorinTempFile>();
    ASSERT_TRUE(working->Open(name));
    WriteRecords(*working, 4, 0.0, 'w');
    {
        CVelorinTempFile tool;
        ASSERT_TRUE(tool.Open(longer));
        working->Rewind();
        CSerialRecord r;
        while (working->Read(&r)) {
            r.record.time *= 2;
            tool.Write(&r);
        }
        tool.Close();
        working->Close();
        EXPECT_TRUE(CPosixFile::Delete(name));
        ASSERT_TRUE(working->Open(longer));
    }
    struct stat st;
    ASSERT_EQ(::stat(longer.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto got = ReadAll(*working);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].first, 6.0);
    EXPECT_EQ(working->GetFileName(), longer);
    EXPECT_FALSE(Exists(name));
    working.reset();
    EXPECT_FALSE(Exists(longer));
}

TEST(TempFile, RewindAndWritesNeedAnOpenFile)
{
    CVelorinTempFile f;
    EXPECT_EQ(f.GetOps()->rewind(f.GetOps()), 0);
    CSerialRecord r(1.0, "a", 1);
    EXPECT_FALSE(f.Read(&r));
}

}
