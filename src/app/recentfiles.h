#pragma once

#include <QString>
#include <QStringList>

const int ID_RECENT_FILE_FIRST = 10000;
const int RECENT_FILE_MAX = 5;

// The Open Recent list, most recent first. Until the first entry arrives the submenu shows its
// "No recent files" item; once gone, that item never returns.
class CRecentFileList {
public:
    // Puts `path` at the top; an equal path (exact, case-sensitive) further down goes away and the
    // list keeps at most RECENT_FILE_MAX entries.
    void AddRecentFile(const QString& path);

    // Rebuilds the list from the stored values "1".."5" (given in that order): the last stored
    // is added first, so "1" ends at the top.
    void LoadRecentFiles(const QStringList& stored);

    const QStringList& Entries() const { return m_entries; }
    bool ShowsPlaceholder() const { return m_placeholder; }

    // The path of command id 10000 + n, or an empty text when there is no such entry.
    QString PathForId(int id) const;

private:
    QStringList m_entries;
    bool m_placeholder = true;
};
