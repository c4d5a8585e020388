/*
 * Tests CSerialFile's forwarding to a table of function pointers. CFakeFile fills a
 * SerialFileTable whose owner is the fake itself, and each callback reaches the fake through
 * SerialFileTable::From to record the path, the record pointer and the number of closes and
 * rewinds. A fake built incomplete leaves every entry empty, and the tests expect each call to do
 * nothing and report false then, as it does for a bare CSerialFile with no table.
 */
#include "serialfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A record file whose table entries can be left out, counting what reaches it.
class CFakeFile : public CSerialFile {
public:
    explicit CFakeFile(bool complete)
    {
        m_table.owner = this;
        if (complete) {
            m_table.ops.open = [](SerialFileOps* self, const char* path) {
                SerialFileTable<CFakeFile>::From(self)->lastPath = path;
                // Open fails only for the name bad, so a test can check that the name is kept
                // after a failed Open.
                return std::strcmp(path, "bad") != 0 ? 1 : 0;
            };
            m_table.ops.close = [](SerialFileOps* self) { ++SerialFileTable<CFakeFile>::From(self)->closes; };
            m_table.ops.read = [](SerialFileOps* self, SerialRecord* r) {
                SerialFileTable<CFakeFile>::From(self)->lastRecord = r;
                // Returns 7 to show that any nonzero result counts as success, not only 1.
                return 7;
            };
            m_table.ops.write = [](SerialFileOps* self, const SerialRecord* r) {
                SerialFileTable<CFakeFile>::From(self)->lastRecord = r;
                return 1;
            };
            m_table.ops.rewind = [](SerialFileOps* self) {
                ++SerialFileTable<CFakeFile>::From(self)->rewinds;
                return 1;
            };
        }
        SetOps(&m_table.ops);
    }

    // Value-initialised, so every entry stays null in the incomplete fake.
    SerialFileTable<CFakeFile> m_table {};
    std::string lastPath;
    const SerialRecord* lastRecord = nullptr;
    int closes = 0;
    int rewinds = 0;
};

TEST(SerialFile, ForwardsEveryOperationToItsTable)
{
    CFakeFile file(true);
    EXPECT_EQ(file.GetOps(), &file.m_table.ops);
    EXPECT_TRUE(file.Open("one.ser"));
    EXPECT_EQ(file.lastPath, "one.ser");

    CSerialRecord r;
    EXPECT_TRUE(file.Read(&r));
    EXPECT_EQ(file.lastRecord, &r.record);
    EXPECT_TRUE(file.Write(&r));
    // A null record is passed to the table as it is, and the fake stores the null.
    EXPECT_TRUE(file.Read(nullptr));
    EXPECT_EQ(file.lastRecord, nullptr);
    file.Rewind();
    file.Close();
    EXPECT_EQ(file.rewinds, 1);
    EXPECT_EQ(file.closes, 1);
    EXPECT_EQ(file.GetFileName(), "one.ser");
}

TEST(SerialFile, OpenKeepsTheNameWhenItFails)
{
    CFakeFile file(true);
    EXPECT_FALSE(file.Open("bad"));
    EXPECT_EQ(file.GetFileName(), "bad");
}

TEST(SerialFile, MissingEntriesDoNothingAndReturnZero)
{
    CFakeFile file(false);
    // Filled before the calls so the test can show the empty entries left it unchanged.
    CSerialRecord r(2.5, "xy", 2);
    EXPECT_FALSE(file.Open("name"));
    EXPECT_EQ(file.GetFileName(), "name");
    EXPECT_FALSE(file.Read(&r));
    EXPECT_FALSE(file.Write(&r));
    file.Rewind();
    file.Close();
    EXPECT_EQ(r.record.time, 2.5);
    EXPECT_EQ(r.record.count, 2);
    EXPECT_EQ(std::memcmp(r.record.data, "xy", 2), 0);

    CSerialFile bare;
    EXPECT_EQ(bare.GetOps(), nullptr);
    EXPECT_FALSE(bare.Open("x"));
    EXPECT_FALSE(bare.Read(&r));
    // SetOps with null and SetFileName with an empty name are refused, while a non-empty name is
    // accepted.
    EXPECT_FALSE(bare.SetOps(nullptr));
    EXPECT_FALSE(bare.SetFileName(""));
    EXPECT_TRUE(bare.SetFileName("y"));
}

TEST(SerialRecord, CopiesExactlyCountBytes)
{
    // A null source with count 0 is accepted and yields an empty record that keeps its time.
    CSerialRecord empty(4.0, nullptr, 0);
    EXPECT_EQ(empty.record.time, 4.0);
    EXPECT_EQ(empty.record.count, 0);

    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // Exactly count bytes are copied, so only the first 255 of the source are compared.
    CSerialRecord full(1.0, bytes, 255);
    EXPECT_EQ(full.record.count, 255);
    EXPECT_EQ(std::memcmp(full.record.data, bytes, 255), 0);
}

}
