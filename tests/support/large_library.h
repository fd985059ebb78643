#pragma once
// A generated library of many entries for the library dialog's tests at
// scale, in the form the dialog writes it back (paths ascending, artist and
// album on every entry): texts with repeats, case and accents (the locale's
// order), empty texts, performers on some entries and files on others. Entry
// i has the path "/music/<i, five digits> <word>/<word>", so that Add with
// Structure only gives it other texts.
#include <QString>
#include <QStringList>
#include <QTableWidget>

#include <cstddef>
#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

inline std::string LargeLibraryText(int iEntries)
{
    const char *const acpWords[] = {"Zebra", "apple", "Äpfel",  "banana", "Banana", "",
                                    "10",    "9",     "éclair", "Eclair", "zebra"};
    std::string strText = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<library>\r\n";
    for (int i = 0; i < iEntries; i++) {
        char szPath[96];
        std::snprintf(szPath, sizeof szPath, "/music/%05d %s/%s", i, acpWords[(i / 3) % 11],
                      acpWords[(i / 5) % 11]);
        std::string strEntry = std::string("\t<directory album=\"") + acpWords[(i / 7) % 11] +
                               "\" artist=\"" + acpWords[i % 11] + "\" path=\"" + szPath + "\"";
        if (i % 5 == 0 && *acpWords[(i / 3) % 11] != '\0')
            strEntry += std::string(" performer=\"") + acpWords[(i / 3) % 11] + "\"";
        if (i % 4 == 0)
            strEntry += ">\r\n\t\t<file name=\"01.flac\" song=\"One\"/>\r\n"
                        "\t\t<file length=\"245.5\" name=\"02.flac\" number=\"2\" song=\"\"/>\r\n"
                        "\t</directory>\r\n";
        else
            strEntry += "/>\r\n";
        strText += strEntry;
    }
    return strText + "</library>\r\n";
}

// The table's rows as "path|artist|album|performer", top to bottom.
inline QStringList TableRows(const QTableWidget &Table)
{
    QStringList listRows;
    for (int iRow = 0; iRow < Table.rowCount(); iRow++) {
        QStringList listCells;
        for (int iColumn = 0; iColumn < Table.columnCount(); iColumn++) {
            const QTableWidgetItem *pItem = Table.item(iRow, iColumn);
            listCells << (pItem != nullptr ? pItem->text() : "<none>");
        }
        listRows << listCells.join('|');
    }
    return listRows;
}

// A plain library file for the benches: iEntries directory entries of three
// attributes, ten albums an artist. Gives the file's size in bytes.
inline size_t WritePlainLibrary(const std::string &strFile, int iEntries)
{
    std::string strText = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<library>\r\n";
    for (int i = 0; i < iEntries; i++) {
        const std::string strArtist = "Artist " + std::to_string(i / 10);
        const std::string strAlbum = "Album " + std::to_string(i);
        strText += "\t<directory album=\"" + strAlbum + "\" artist=\"" + strArtist +
                   "\" path=\"/home/listener/Music/" + strArtist + "/" + strAlbum + "\"/>\r\n";
    }
    strText += "</library>\r\n";
    TempDir::WriteBytes(strFile, strText);
    return strText.size();
}
