/*
 * Answers questions about the command table by walking CommandTable in order: the row for an id
 * (the first match, or null), that row's status help as Latin-1 text, and each row that carries a
 * menu picture.
 */
#include "commandtable.h"

const CommandRow* FindCommand(int id)
{
    for (const CommandRow& row : CommandTable()) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

QString CommandHelpText(int id)
{
    const CommandRow* row = FindCommand(id);
    return row != nullptr && row->help != nullptr ? QString::fromLatin1(row->help) : QString();
}

std::vector<MenuPicture> MenuPictures()
{
    std::vector<MenuPicture> pictures;
    for (const CommandRow& row : CommandTable()) {
        if (row.picture != nullptr)
            pictures.push_back({ row.id, row.picture });
    }
    return pictures;
}
