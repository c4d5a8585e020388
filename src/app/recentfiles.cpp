/*
 * The list is rebuilt on each addition: the new path first, then the old entries without empties
 * or equal paths, cut at RECENT_FILE_MAX.
 */
#include "recentfiles.h"

void CRecentFileList::AddRecentFile(const QString& path)
{
    QStringList list { path };
    for (const QString& entry : m_entries) {
        if (entry.isEmpty() || entry == path)
            continue;
        // Skipped entries take no place, so five old entries with one equal to path still leave
        // five.
        if (list.size() < RECENT_FILE_MAX)
            list.append(entry);
    }
    m_entries = list;
    m_placeholder = false;
}

void CRecentFileList::LoadRecentFiles(const QStringList& stored)
{
    for (int i = stored.size() - 1; i >= 0; --i) {
        if (!stored.at(i).isEmpty())
            AddRecentFile(stored.at(i));
    }
}

QString CRecentFileList::PathForId(int id) const
{
    const int index = id - ID_RECENT_FILE_FIRST;
    if (index < 0 || index >= m_entries.size())
        return QString();
    return m_entries.at(index);
}
