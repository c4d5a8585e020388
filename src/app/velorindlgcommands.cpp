/*
 * Builds the one table of every command the window offers: menu items, their keys, their
 * status-strip help, pictures and flags, and the functions that carry each out, enable it and
 * check it. Each row's functions are plain functions or capture-free lambdas that take the window
 * by reference, so the table holds no window of its own and is built only once. The window turns
 * rows into actions and key bindings, and asks the rules again whenever it updates command states.
 * The header's outside `CommandTable()` reaches the rows through a friend declaration, because the
 * rows themselves need the window's private parts.
 */
#include "velorindlg.h"

#include <iterator>

namespace {

// The value for a row's first or second key slot when that slot binds no key.
constexpr QKeyCombination NO_KEY = QKeyCombination::fromCombined(0);

// A template, so that each speed row gets its own plain function with the speed's index built in;
// a capturing lambda would not fit the row's function slot.
template <size_t I> void SetSpeed(CVelorinDlg& window)
{
    window.Transport().SetSpeed(PLAYBACK_SPEEDS[I]);
}

// Exact comparison with the table entry. So at most one speed item carries a check mark, and none
// does when the transport's speed is a value that is not in `PLAYBACK_SPEEDS`.
template <size_t I> bool IsSpeed(CVelorinDlg& window)
{
    return window.Transport().GetSpeed() == PLAYBACK_SPEEDS[I];
}

// The index also gives the command id, so the speed ids run on from `ID_SPEED_FIRST`;
// `SpeedRow<3>` gets `ID_SPEED_FIRST + 3`. An index past the end of `PLAYBACK_SPEEDS` fails to
// compile rather than reading outside it.
template <size_t I> CommandRow SpeedRow(const char* text)
{
    static_assert(I < std::size(PLAYBACK_SPEEDS));
    // A speed row has no enable rule, so it is always enabled; its last function gives the check
    // mark.
    return { ID_SPEED_FIRST + int(I), CommandMenu::Speed, text, NO_KEY, NO_KEY, nullptr, nullptr,
        COMMAND_CHECKABLE, SetSpeed<I>, nullptr, IsSpeed<I> };
}

} // namespace

// A member, so that the handlers reach what the window keeps to itself.
const std::vector<CommandRow>& CVelorinDlg::CommandRows()
{
    using W = CVelorinDlg;
    using M = CommandMenu;
    // The fields, in order: id, menu, text with the key shown after the tab, first key, second
    // key, help text, picture, flags, handler, enable rule and check state. Built on the first
    // call and kept until the program ends. A null rule leaves the command always enabled. Toggles
    // such as Loop, Always on top and Precise timing flip what their own getter reports. Rows
    // under `M::None` have empty text: they are key bindings only.
    static const std::vector<CommandRow> rows = {
        { ID_FILE_NEW, M::File, "&New\tCtrl+N", Qt::CTRL | Qt::Key_N, NO_KEY, "Create new serial file",
            MENU_PICTURE_NEW, 0, [](W& w) { w.m_documents.OnFileNew(); },
            [](W& w) { return w.m_documents.CanNew(); }, nullptr },
        { ID_FILE_OPEN, M::File, "&Open ...\tCtrl+O", Qt::CTRL | Qt::Key_O, NO_KEY,
            "Open an existing serial file", MENU_PICTURE_OPEN,
            COMMAND_SEPARATOR_BEFORE | COMMAND_RECENT_MENU_AFTER, [](W& w) { w.m_documents.OnFileOpen(); },
            [](W& w) { return w.m_documents.CanOpen(); }, nullptr },
        { ID_FILE_SAVE, M::File, "&Save\tCtrl+S", Qt::CTRL | Qt::Key_S, NO_KEY, "Save the current file",
            MENU_PICTURE_SAVE, 0, [](W& w) { w.m_documents.OnFileSave(); },
            [](W& w) { return w.m_documents.CanSave(); }, nullptr },
        { ID_FILE_SAVE_AS, M::File, "Save &as ...\tCtrl+Shift+S", Qt::CTRL | Qt::SHIFT | Qt::Key_S, NO_KEY,
            "Save the current file to a file", MENU_PICTURE_SAVE, 0,
            [](W& w) { w.m_documents.OnFileSaveAs(); }, [](W& w) { return w.m_documents.CanSaveAs(); },
            nullptr },
        { ID_FILE_IMPORT, M::File, "&Import ...", NO_KEY, NO_KEY, nullptr, MENU_PICTURE_IMPORT,
            COMMAND_SEPARATOR_BEFORE, [](W& w) { w.m_dataCommands.OnImport(); },
            [](W& w) { return w.m_dataCommands.CanImport(); }, nullptr },
        { ID_FILE_EXPORT, M::File, "&Export ...", NO_KEY, NO_KEY, "Export serial data to user defined file",
            MENU_PICTURE_EXPORT, 0, [](W& w) { w.m_dataCommands.OnExport(); },
            [](W& w) { return w.m_dataCommands.CanExport(); }, nullptr },
        { ID_APP_EXIT, M::File, "E&xit\tAlt+F4", Qt::ALT | Qt::Key_F4, NO_KEY, "Exit the application",
            MENU_PICTURE_EXIT, COMMAND_SEPARATOR_BEFORE, [](W& w) { w.OnExit(); }, nullptr, nullptr },

        { ID_PLAY, M::Play, "&Play\tCtrl+P", Qt::CTRL | Qt::Key_P, NO_KEY, "Play the current serial file",
            MENU_PICTURE_PLAY, 0,
            [](W& w) {
                // The line settings are chosen again right before the start, so Play uses the ones
                // for the current recording even when no idle pass has run since it changed.
                w.ApplyRecordedLine();
                w.m_transport.OnPlay();
            },
            [](W& w) { return w.m_transport.CanPlay(); }, nullptr },
        { ID_STOP, M::Play, "&Stop\t<ESC>", Qt::Key_Escape, NO_KEY, "Stop record/play of serial file",
            MENU_PICTURE_STOP, 0, [](W& w) { w.m_transport.Stop(); },
            [](W& w) { return w.m_transport.CanStop(); }, nullptr },
        // Home and End go to the end and the start, as Fast forward and Rewind do.
        { ID_FAST_FORWARD, M::Play, "&Fast forward\t>", Qt::Key_Greater, Qt::Key_End,
            "Fast forward to end of file", MENU_PICTURE_FAST_FORWARD, COMMAND_SEPARATOR_BEFORE,
            [](W& w) { w.m_transport.OnFastForward(); }, [](W& w) { return w.m_transport.CanFastForward(); },
            nullptr },
        { ID_REWIND, M::Play, "Re&wind\t<", Qt::Key_Less, Qt::Key_Home, "Rewind to start of file",
            MENU_PICTURE_REWIND, 0, [](W& w) { w.m_transport.OnRewind(); },
            [](W& w) { return w.m_transport.CanRewind(); }, nullptr },
        { ID_RECORD, M::Play, "&Record\tCtrl+R", Qt::CTRL | Qt::Key_R, NO_KEY,
            "Start recording a new serial file", MENU_PICTURE_RECORD, COMMAND_SEPARATOR_BEFORE,
            [](W& w) {
                // Record need not begin at once; the transport may refuse it, or may leave it
                // waiting.
                w.m_transport.OnRecord();
                // The document learns of the recording only when it really began, with the flow
                // control the port uses at that moment.
                if (w.m_transport.GetState() == STATE_RECORDING)
                    w.m_documents.RecordingStarted(w.m_serialPort.GetFlowControl());
            },
            [](W& w) { return w.m_transport.CanRecord(); }, nullptr },

        { ID_VIEW_DATA, M::View, "&Data\tCtrl+T", Qt::CTRL | Qt::Key_T, NO_KEY,
            "Show the records of the current data, find bytes in them and copy them", nullptr, 0,
            [](W& w) { w.OnViewData(); }, nullptr, nullptr },

        { ID_SERIAL_DEVICE, M::Options, "&Serial device ...\tCtrl+D", Qt::CTRL | Qt::Key_D, NO_KEY,
            "Show the serial port settings for record/playback", MENU_PICTURE_SERIAL_DEVICE, 0,
            [](W& w) { w.OnSerialDevice(); }, [](W& w) { return w.m_transport.CanChangeDevice(); }, nullptr },
        { ID_COPY_VIRTUAL_PORT, M::Options, "&Copy virtual port path", NO_KEY, NO_KEY,
            "Copy the path of the virtual port, to give to other software", nullptr, 0,
            [](W& w) { w.OnCopyVirtualPortPath(); },
            [](W& w) { return !w.m_serialPort.VirtualPortPath().isEmpty(); }, nullptr },
        { ID_LOOP, M::Options, "&Loop playback", NO_KEY, NO_KEY, "Enable/disable playback looping", nullptr,
            COMMAND_SEPARATOR_BEFORE | COMMAND_CHECKABLE, [](W& w) { w.m_transport.OnLoop(); }, nullptr,
            [](W& w) { return w.m_transport.GetLoop(); } },
        { ID_ALWAYS_ON_TOP, M::Options, "&Window always on top", NO_KEY, NO_KEY,
            "Enable/disable window on top of all windows", nullptr, COMMAND_CHECKABLE,
            [](W& w) { w.SetTopMost(!w.IsTopMost()); }, nullptr, [](W& w) { return w.IsTopMost(); } },
        { ID_PRECISE_TIMING, M::Options, "&Precise timing", NO_KEY, NO_KEY,
            "Send each record at its own time and stamp each chunk when it arrives", nullptr,
            COMMAND_SEPARATOR_BEFORE | COMMAND_CHECKABLE,
            [](W& w) { w.m_transport.SetPreciseTiming(!w.m_transport.GetPreciseTiming()); }, nullptr,
            [](W& w) { return w.m_transport.GetPreciseTiming(); } },
        { ID_USE_RECORDED_LINE, M::Options, "Use the &recording's line settings", NO_KEY, NO_KEY,
            "Play a recording with the line settings it was taken with, when it has them", nullptr,
            COMMAND_CHECKABLE, [](W& w) { w.SetUseRecordedLine(!w.m_useRecordedLine); }, nullptr,
            [](W& w) { return w.m_useRecordedLine; } },
        SpeedRow<0>("0.25x"),
        SpeedRow<1>("0.5x"),
        SpeedRow<2>("1x"),
        SpeedRow<3>("2x"),
        SpeedRow<4>("4x"),
        SpeedRow<5>("8x"),

        { ID_STRETCH_TIME, M::Tools, "&Stretch/Compress Time ...", NO_KEY, NO_KEY,
            "Stretch/compress serial data timing", MENU_PICTURE_TIME_SPAN, 0,
            [](W& w) { w.m_tools.OnStretchTime(); }, [](W& w) { return w.m_tools.CanRun(); }, nullptr },
        { ID_TRIM_EMPTY_DATA, M::Tools, "&Trim empty data", NO_KEY, NO_KEY,
            "Trim empty data from start/end of serial data file", MENU_PICTURE_TIME_SPAN, 0,
            [](W& w) { w.m_tools.OnTrimEmptyData(); }, [](W& w) { return w.m_tools.CanRun(); }, nullptr },
        { ID_EXTRACT_SEGMENT, M::Tools, "&Extract segment ...", NO_KEY, NO_KEY,
            "Extract a time segment of data from the existing data", MENU_PICTURE_EXTRACT, 0,
            [](W& w) { w.m_tools.OnExtractSegment(); }, [](W& w) { return w.m_tools.CanRun(); }, nullptr },

        { ID_ADD_MARKER, M::Markers, "&Add marker ...\tCtrl+F2", Qt::CTRL | Qt::Key_F2, NO_KEY,
            "Add a marker with a text at the position", nullptr, 0, [](W& w) { w.OnAddMarker(); },
            [](W& w) { return w.CanAddMarker(); }, nullptr },
        { ID_NEXT_MARKER, M::Markers, "&Next marker\tF2", Qt::Key_F2, NO_KEY, "Move to the next marker",
            nullptr, 0, [](W& w) { w.JumpToMarker(true); }, [](W& w) { return w.CanJumpToMarker(); },
            nullptr },
        { ID_PREVIOUS_MARKER, M::Markers, "&Previous marker\tShift+F2", Qt::SHIFT | Qt::Key_F2, NO_KEY,
            "Move to the previous marker", nullptr, 0, [](W& w) { w.JumpToMarker(false); },
            [](W& w) { return w.CanJumpToMarker(); }, nullptr },

        { ID_HELP_CONTENTS, M::Help, "&Contents ...\tF1", Qt::Key_F1, NO_KEY,
            "Show the Velorin help contents page", MENU_PICTURE_HELP, 0, [](W& w) { w.OnHelpContents(); },
            nullptr, nullptr },
        { ID_WEBSITE, M::Help, "Open Velorin &website ...", NO_KEY, NO_KEY,
            "Open an internet window to the velorin website", MENU_PICTURE_WEBSITE, 0,
            [](W& w) { w.OnWebsite(); }, nullptr, nullptr },
        { ID_APP_ABOUT, M::Help, "&About ...", NO_KEY, NO_KEY, "Show the help dialogbox", MENU_PICTURE_HELP,
            COMMAND_SEPARATOR_BEFORE, [](W& w) { w.OnAbout(); }, nullptr, nullptr },

        // Keys without a menu item; the Move keys act only while stopped, the engine sees to that.
        { ID_PLAY_STOP, M::None, "", Qt::Key_Space, NO_KEY, nullptr, nullptr, 0,
            [](W& w) { w.m_transport.OnPlayStop(); }, nullptr, nullptr },
        { ID_MOVE_BACK, M::None, "", Qt::Key_Left, NO_KEY, nullptr, nullptr, 0,
            [](W& w) { w.m_transport.OnMoveBack(); }, nullptr, nullptr },
        { ID_PAGE_BACK, M::None, "", Qt::Key_PageUp, NO_KEY, nullptr, nullptr, 0,
            [](W& w) { w.m_transport.OnPageBack(); }, nullptr, nullptr },
        { ID_PAGE_FORWARD, M::None, "", Qt::Key_PageDown, NO_KEY, nullptr, nullptr, 0,
            [](W& w) { w.m_transport.OnPageForward(); }, nullptr, nullptr },
        { ID_MOVE_FORWARD, M::None, "", Qt::Key_Right, NO_KEY, nullptr, nullptr, 0,
            [](W& w) { w.m_transport.OnMoveForward(); }, nullptr, nullptr },
    };
    // The same vector on every call, never changed after it was built, so callers may keep the
    // reference.
    return rows;
}

// Gives code outside the window the rows without making `CommandRows` public.
const std::vector<CommandRow>& CommandTable()
{
    return CVelorinDlg::CommandRows();
}
