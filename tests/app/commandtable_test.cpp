/*
 * Checks the invariants of the program's static command tables: the menu pictures, the command
 * rows with their handlers, and the ids the tray and the speed menu rely on.
 */
#include "commandtable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(CommandTable, SixteenMenuPicturesCoverNineteenCommands)
{
    std::set<std::string> pictures;
    std::set<int> commands;
    for (const MenuPicture& entry : MenuPictures()) {
        pictures.insert(entry.path);
        commands.insert(entry.command);
    }
    EXPECT_EQ(pictures.size(), 16u);
    // Sixteen distinct picture paths serve nineteen distinct commands, so at least one picture is
    // shared between commands.
    EXPECT_EQ(commands.size(), 19u);
}

TEST(CommandTable, EachIdOnceEachWithAHandlerAndTheTrayIdsAreCommands)
{
    std::set<int> ids;
    for (const CommandRow& row : CommandTable()) {
        // insert reports false for an id already seen, which catches duplicate rows.
        EXPECT_TRUE(ids.insert(row.id).second) << "twice: " << row.id;
        EXPECT_NE(row.run, nullptr) << row.id;
        // A row has a checked callback exactly when it carries COMMAND_CHECKABLE.
        EXPECT_EQ(row.checked != nullptr, (row.flags & COMMAND_CHECKABLE) != 0) << row.id;
        // A key without a menu item has no text; a menu item always has one.
        EXPECT_EQ(row.menu == CommandMenu::None, std::string(row.text).empty()) << row.id;
    }
    EXPECT_NE(FindCommand(TRAY_SHOW_HIDE_ID), nullptr);
    EXPECT_NE(FindCommand(TRAY_EXIT_ID), nullptr);
    // The placeholder for an empty recent-files list is not a command and has no row.
    EXPECT_EQ(FindCommand(ID_NO_RECENT_FILES), nullptr);
    // Each playback speed needs its own row, at consecutive ids from ID_SPEED_FIRST.
    for (size_t i = 0; i < std::size(PLAYBACK_SPEEDS); ++i)
        EXPECT_NE(FindCommand(ID_SPEED_FIRST + int(i)), nullptr) << i;
}

} // namespace
