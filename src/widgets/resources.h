#pragma once

// Paths of the program's pictures, compiled into velorin_widgets (res/velorin.qrc). Every
// picture is an SVG, so QIcon(path) is sharp at any size.

// Button and window icons.
inline constexpr char ICON_PROGRAM[] = ":/velorin/icons/velorin.svg"; // window, tray (128)
inline constexpr char ICON_RECORD[] = ":/velorin/icons/record.svg"; // button 1006 (130)
inline constexpr char ICON_STOP[] = ":/velorin/icons/stop.svg"; // button 1004 (131)
inline constexpr char ICON_PLAY[] = ":/velorin/icons/play.svg"; // button 1003 (132)
inline constexpr char ICON_FAST_FORWARD[] = ":/velorin/icons/fastforward.svg"; // button 1005 (133)
inline constexpr char ICON_REWIND[] = ":/velorin/icons/rewind.svg"; // button 1002 (134)
inline constexpr char PICTURE_ABOUT[] = ":/velorin/icons/about.svg"; // About box, 137 x 89

// The sixteen menu pictures, drawn for 16 x 16.
inline constexpr char MENU_PICTURE_NEW[] = ":/velorin/menu/new.svg"; // 147
inline constexpr char MENU_PICTURE_OPEN[] = ":/velorin/menu/open.svg"; // 148
inline constexpr char MENU_PICTURE_SAVE[] = ":/velorin/menu/save.svg"; // 149, Save and Save as
inline constexpr char MENU_PICTURE_EXIT[] = ":/velorin/menu/exit.svg"; // 150
inline constexpr char MENU_PICTURE_PLAY[] = ":/velorin/menu/play.svg"; // 151
inline constexpr char MENU_PICTURE_STOP[] = ":/velorin/menu/stop.svg"; // 152
inline constexpr char MENU_PICTURE_RECORD[] = ":/velorin/menu/record.svg"; // 153
inline constexpr char MENU_PICTURE_FAST_FORWARD[] = ":/velorin/menu/fastforward.svg"; // 154
inline constexpr char MENU_PICTURE_REWIND[] = ":/velorin/menu/rewind.svg"; // 155
inline constexpr char MENU_PICTURE_SERIAL_DEVICE[] = ":/velorin/menu/serialdevice.svg"; // 156
inline constexpr char MENU_PICTURE_HELP[] = ":/velorin/menu/help.svg"; // 157, Contents and About
inline constexpr char MENU_PICTURE_WEBSITE[] = ":/velorin/menu/website.svg"; // 158
inline constexpr char MENU_PICTURE_IMPORT[] = ":/velorin/menu/import.svg"; // 159
inline constexpr char MENU_PICTURE_EXPORT[] = ":/velorin/menu/export.svg"; // 160
inline constexpr char MENU_PICTURE_TIME_SPAN[] = ":/velorin/menu/timespan.svg"; // 161, Stretch and Trim
inline constexpr char MENU_PICTURE_EXTRACT[] = ":/velorin/menu/extract.svg"; // 162

// Which picture a menu command shows (the main window's command table names them).
struct MenuPicture {
    int command;
    const char* path;
};
