#pragma once

#include "resources.h"

#include <QKeyCombination>
#include <QString>

#include <vector>

class CVelorinDlg;

// Command ids of the main window's menu, keys and tray. The recent-file entries are
// ID_RECENT_FILE_FIRST (10000) and up (recentfiles.h).
enum : int {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_APP_EXIT = 32771,
    ID_APP_ABOUT = 32772,
    ID_PLAY = 32773,
    ID_STOP = 32774,
    ID_FAST_FORWARD = 32775,
    ID_REWIND = 32776,
    ID_RECORD = 32777,
    ID_SERIAL_DEVICE = 32778,
    ID_LOOP = 32779,
    ID_ALWAYS_ON_TOP = 32780,
    ID_HELP_CONTENTS = 32784,
    ID_WEBSITE = 32785,
    ID_NO_RECENT_FILES = 32786,
    ID_FILE_SAVE_AS = 32789,
    ID_PLAY_STOP = 32790,
    ID_FILE_IMPORT = 32791,
    ID_FILE_EXPORT = 32792,
    ID_STRETCH_TIME = 32793,
    ID_TRIM_EMPTY_DATA = 32794,
    ID_EXTRACT_SEGMENT = 32795,
    ID_MOVE_BACK = 32797,
    ID_PAGE_BACK = 32799,
    ID_PAGE_FORWARD = 32800,
    ID_MOVE_FORWARD = 32801,
    ID_VIEW_DATA = 32802,
    ID_COPY_VIRTUAL_PORT = 32803,
    // Markers: a text at a time of the recording, and the way from one to the next.
    ID_ADD_MARKER = 32804,
    ID_NEXT_MARKER = 32805,
    ID_PREVIOUS_MARKER = 32806,
    // Options > "Precise timing" and the Options > Speed items, slowest first.
    ID_PRECISE_TIMING = 32850,
    ID_SPEED_FIRST = 32851,
    // Options > "Use the recording's line settings".
    ID_USE_RECORDED_LINE = 32860,
};

// The tray's "Show/Hide Settings" carries the Stop command's id, so that Stop's rule decides
// whether it is enabled; its Exit is the window's Exit.
constexpr int TRAY_SHOW_HIDE_ID = ID_STOP;
constexpr int TRAY_EXIT_ID = ID_APP_EXIT;

// The speeds of the Options > Speed menu, in the order of their command ids.
constexpr double PLAYBACK_SPEEDS[] = { 0.25, 0.5, 1.0, 2.0, 4.0, 8.0 };

// The drop-down a command sits in; None for keys without a menu item.
enum class CommandMenu { None, File, Play, View, Options, Speed, Tools, Markers, Help };

// One command of the main window: everything the menus, the keys, the status help and the
// tray need to know about it. Rows are in menu order.
struct CommandRow {
    int id;
    CommandMenu menu;
    const char* text; // with its "&" mnemonic and, after a tab, the key as the menu shows it
    QKeyCombination key; // the key the text names; more keys may follow in otherKey
    QKeyCombination otherKey;
    const char* help; // the status help, or null
    const char* picture; // the menu picture (resources.h), or null
    unsigned flags; // COMMAND_*
    void (*run)(CVelorinDlg& window);
    bool (*enabled)(CVelorinDlg& window); // null: always enabled
    bool (*checked)(CVelorinDlg& window); // for a check mark, else null
};

constexpr unsigned COMMAND_SEPARATOR_BEFORE = 1u << 0;
constexpr unsigned COMMAND_CHECKABLE = 1u << 1;
// The File menu's "Open Recent" drop-down follows this item.
constexpr unsigned COMMAND_RECENT_MENU_AFTER = 1u << 2;

// Every command of the main window, in menu order.
const std::vector<CommandRow>& CommandTable();
// The row of `id`, or null.
const CommandRow* FindCommand(int id);

// The status help of a command, or an empty text when the command has none.
QString CommandHelpText(int id);
// Which picture each menu command shows, in the order of the table.
std::vector<MenuPicture> MenuPictures();
