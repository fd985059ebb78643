#pragma once
// clLibraryDocument: the library dialog's working copy of the library tree.
// Reading turns the children of the library root into the two maps the dialog
// edits; writing turns the maps back into the root's children. A reading that
// stops at a damaged element leaves that element and every child of the root
// after it unread, and the writing puts them back as they stood, so accepting
// the dialog never loses what could not be read.
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <vector>

#include "gui/dialogs/librarytree.h"

// Folder path -> attributes of its `directory` element other than "path".
using tmapDirectoryAttributes = QMap<QString, QHash<QString, QString>>;
// Folder path -> file name -> all attributes of its `file` element, "name" included.
using tmapFolderFiles = QMap<QString, QHash<QString, QString>>;
using tmapDirectoryFiles = QMap<QString, tmapFolderFiles>;

class clLibraryDocument {
public:
    // pRoot is the library root (not owned); it must stay unchanged between
    // Read and Write, except through Write.
    explicit clLibraryDocument(clLibraryTree *pRoot);

    // Empties both maps and fills them from the root's `directory` children in
    // document order (a later equal path replaces the earlier attributes; its
    // files replace the earlier ones only when it has some). Texts are taken
    // as UTF-8. Throws clXXml "clXmlElement::GetAttribute(): not found" for a
    // `directory` without "path" or a `file` without "name": the maps then
    // hold the folders read before that `directory`, which with every later
    // child of the root counts as unread. The tree is not changed.
    void Read(tmapDirectoryAttributes &mapDirectoryAttributes,
              tmapDirectoryFiles &mapDirectoryFiles);

    // Replaces the root's children by one `directory` per entry of
    // mapDirectoryAttributes in key order, each with its files of
    // mapDirectoryFiles in key order, then the unread children of the last
    // Read as they stood (one whose path the maps gained since that Read is
    // dropped, so each path is written once). Files under a path without an
    // attribute entry are not written. On a failure (memory) the tree stays
    // as it was and the failure is thrown on.
    void Write(const tmapDirectoryAttributes &mapDirectoryAttributes,
               const tmapDirectoryFiles &mapDirectoryFiles);

    // Whether the last Read stopped before the end of the root.
    bool HasUnread() const { return !listUnread.empty(); }

private:
    clLibraryTree *pLibrary;
    // Children of the root from the failing one on.
    std::vector<clLibraryTree::tElement> listUnread;
    // The paths the maps held when the last Read ended.
    QSet<QString> setReadPaths;
};
