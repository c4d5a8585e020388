/*
 * Checks the recent-file list behind the menu. It shows a placeholder until the first real entry
 * arrives, keeps one entry per exact path with the newest first, and holds at most five entries.
 * Menu ids map in order onto the entries, and any id outside them gives an empty path.
 */
#include "recentfiles.h"

#include <gtest/gtest.h>

namespace {

TEST(RecentFileList, StartsWithThePlaceholderWhichGoesForGood)
{
    CRecentFileList list;
    EXPECT_TRUE(list.ShowsPlaceholder());
    EXPECT_TRUE(list.Entries().isEmpty());
    EXPECT_TRUE(list.PathForId(ID_RECENT_FILE_FIRST).isEmpty());
    list.LoadRecentFiles({});
    EXPECT_TRUE(list.ShowsPlaceholder());
    list.AddRecentFile("/d/a.ser");
    EXPECT_FALSE(list.ShowsPlaceholder());
}

TEST(RecentFileList, KeepsOneEntryPerExactPathMostRecentFirst)
{
    CRecentFileList list;
    list.AddRecentFile("/d/a.ser");
    list.AddRecentFile("/d/b.ser");
    list.AddRecentFile("/d/a.ser");
    EXPECT_EQ(list.Entries(), QStringList({ "/d/a.ser", "/d/b.ser" }));
    // Paths are compared case for case, so the upper-case name becomes a third entry instead of
    // replacing "/d/a.ser".
    list.AddRecentFile("/d/A.ser");
    EXPECT_EQ(list.Entries(), QStringList({ "/d/A.ser", "/d/a.ser", "/d/b.ser" }));
    // Ids count up from 10000 in list order: 10000 is the first entry and 10002 the third, while
    // 10003 and 9999 fall outside and give an empty path.
    EXPECT_EQ(list.PathForId(10000), "/d/A.ser");
    EXPECT_EQ(list.PathForId(10002), "/d/b.ser");
    EXPECT_TRUE(list.PathForId(10003).isEmpty());
    EXPECT_TRUE(list.PathForId(9999).isEmpty());
}

TEST(RecentFileList, SixFilesDropTheFirst)
{
    CRecentFileList list;
    for (int i = 1; i <= 6; ++i)
        list.AddRecentFile(QString("/d/%1.ser").arg(i));
    EXPECT_EQ(list.Entries(), QStringList({ "/d/6.ser", "/d/5.ser", "/d/4.ser", "/d/3.ser", "/d/2.ser" }));
    EXPECT_TRUE(list.PathForId(10005).isEmpty());
}

TEST(RecentFileList, LoadPutsValueOneOnTopAndSkipsDuplicates)
{
    CRecentFileList list;
    // The empty value is skipped and the second "/d/1.ser" is dropped, so the first occurrence
    // keeps the top place and "/d/5.ser" moves up to third.
    list.LoadRecentFiles({ "/d/1.ser", "/d/2.ser", "", "/d/1.ser", "/d/5.ser" });
    EXPECT_EQ(list.Entries(), QStringList({ "/d/1.ser", "/d/2.ser", "/d/5.ser" }));
    EXPECT_FALSE(list.ShowsPlaceholder());
}

} // namespace
