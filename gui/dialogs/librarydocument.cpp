// The library tree read into the dialog's maps and written back.
#include "gui/dialogs/librarydocument.h"

#include <memory>

namespace {

using tElement = clLibraryTree::tElement;

// The tree holds UTF-8 text. A value that is present but empty becomes an empty QString that is
// not null, which keeps it apart from the null QString that stands for an absent attribute.
QString from_tree(const char *cpValue)
{
    return QString::fromUtf8(cpValue);
}

// The attribute's text, or a null QString when it is absent.
QString optional_attribute(const clLibraryTree &Tree, tElement uElement, const char *cpName)
{
    const char *cpValue = Tree.Attribute(uElement, cpName);
    return cpValue != nullptr ? from_tree(cpValue) : QString();
}

// The attribute's text; throws as clXmlElement::GetAttribute does when absent.
QString required_attribute(const clLibraryTree &Tree, tElement uElement, const char *cpName)
{
    const char *cpValue = Tree.Attribute(uElement, cpName);
    if (cpValue == nullptr) throw clXXml("clXmlElement::GetAttribute(): not found");
    return from_tree(cpValue);
}

// QHash hands out its entries in no fixed order. That does no harm, because the builder sorts the
// attributes of an element by name before the next element starts.
void set_from_hash(clLibraryTree::clBuilder &Builder, const QHash<QString, QString> &hashAttributes)
{
    for (auto it = hashAttributes.constBegin(); it != hashAttributes.constEnd(); ++it)
        Builder.Attribute(it.key().toUtf8().constData(), it.value().toUtf8().constData());
}

// The element's path when it is a `directory` that has one.
bool directory_path(const clLibraryTree &Tree, tElement uElement, QString &strPath)
{
    const char *cpValue = Tree.Attribute(uElement, "path");
    if (!Tree.IsNamed(uElement, "directory") || cpValue == nullptr) return false;
    strPath = from_tree(cpValue);
    return true;
}

} // namespace

clLibraryDocument::clLibraryDocument(clLibraryTree *pRoot) : pLibrary(pRoot) {}

void clLibraryDocument::Read(tmapDirectoryAttributes &mapDirectoryAttributes,
                             tmapDirectoryFiles &mapDirectoryFiles)
{
    // Apart from path, artist, album, name and song, which are handled separately below, only the
    // attributes in these two lists reach the maps. Write builds a read folder from the maps
    // alone, so an attribute that has to survive Read and Write must be listed here.
    static const char *const acpFolderOptional[] = {"performer", "genre",    "date", "rate",
                                                    "bits",      "channels", "cover"};
    static const char *const acpFileOptional[] = {"number",    "length", "artist",
                                                  "performer", "genre",  "date"};
    mapDirectoryAttributes.clear();
    mapDirectoryFiles.clear();
    listUnread.clear();
    setReadPaths.clear();

    const clLibraryTree &Tree = *pLibrary;
    const auto Children = Tree.Children(clLibraryTree::kRoot);
    for (auto itChild = Children.begin(); itChild != Children.end(); ++itChild) {
        const tElement uDirectory = *itChild;
        if (!Tree.IsNamed(uDirectory, "directory")) continue;
        QString strPath;
        bool bHadAttributes = false;
        QHash<QString, QString> hashPrevious;
        try {
            // strPath is assigned only when the attribute exists, so a null strPath in the catch
            // block means this folder has put nothing into the maps yet. A path of "" is not null
            // and is cleaned up like any other.
            strPath = required_attribute(Tree, uDirectory, "path");
            bHadAttributes = mapDirectoryAttributes.contains(strPath);
            if (bHadAttributes) hashPrevious = mapDirectoryAttributes.value(strPath);

            QHash<QString, QString> hashFolder;
            hashFolder["artist"] = optional_attribute(Tree, uDirectory, "artist");
            hashFolder["album"] = optional_attribute(Tree, uDirectory, "album");
            // Artist and album are present for every folder read, empty when the attribute is
            // absent. The optional ones below get a key only when they have text.
            if (hashFolder["artist"].isNull()) hashFolder["artist"] = QString("");
            if (hashFolder["album"].isNull()) hashFolder["album"] = QString("");
            for (const char *cpName : acpFolderOptional) {
                const QString strValue = optional_attribute(Tree, uDirectory, cpName);
                if (!strValue.isEmpty()) hashFolder[cpName] = strValue;
            }
            // The entry goes in before the files are read, so a file without a name leaves it half
            // done. hashPrevious is kept for exactly that case.
            mapDirectoryAttributes[strPath] = hashFolder;

            tmapFolderFiles mapFiles;
            for (const tElement uFile : Tree.Children(uDirectory)) {
                if (!Tree.IsNamed(uFile, "file")) continue;
                QHash<QString, QString> hashFile;
                const QString strName = required_attribute(Tree, uFile, "name");
                hashFile["name"] = strName;
                const QString strSong = optional_attribute(Tree, uFile, "song");
                hashFile["song"] = strSong.isNull() ? QString("") : strSong;
                for (const char *cpName : acpFileOptional) {
                    const QString strValue = optional_attribute(Tree, uFile, cpName);
                    if (!strValue.isEmpty()) hashFile[cpName] = strValue;
                }
                mapFiles[strName] = hashFile;
            }
            // The files gather in a local map until here, so a failure among them leaves
            // mapDirectoryFiles as it was, including the files of an earlier folder with the same
            // path.
            if (!mapFiles.isEmpty()) mapDirectoryFiles[strPath] = mapFiles;
        } catch (...) {
            // The failing folder's half-read entry goes again; it and every
            // later child stay in the tree for Write.
            if (!strPath.isNull()) {
                if (bHadAttributes)
                    mapDirectoryAttributes[strPath] = hashPrevious;
                else
                    mapDirectoryAttributes.remove(strPath);
            }
            // With children A, B, C and a failure in B, the list receives B and C. The entries are
            // positions in *pLibrary and mean nothing in another tree.
            for (auto it = itChild; it != Children.end(); ++it)
                listUnread.push_back(*it);
            for (auto it = mapDirectoryAttributes.constBegin();
                 it != mapDirectoryAttributes.constEnd(); ++it)
                setReadPaths.insert(it.key());
            throw;
        }
    }
    for (auto it = mapDirectoryAttributes.constBegin(); it != mapDirectoryAttributes.constEnd();
         ++it)
        setReadPaths.insert(it.key());
}

void clLibraryDocument::Write(const tmapDirectoryAttributes &mapDirectoryAttributes,
                              const tmapDirectoryFiles &mapDirectoryFiles)
{
    // A new tree is built beside the old one (whose unread children it
    // copies) and replaces it whole at the end.
    const clLibraryTree &Old = *pLibrary;
    clLibraryTree::clBuilder Builder;
    Builder.Start(Old.Name(clLibraryTree::kRoot));
    for (auto itFolder = mapDirectoryAttributes.constBegin();
         itFolder != mapDirectoryAttributes.constEnd(); ++itFolder) {
        Builder.Start("directory");
        Builder.Attribute("path", itFolder.key().toUtf8().constData());
        // The path was added first, and the builder keeps the last of equal names, so a "path" key
        // inside the hash would win over the key of the map.
        set_from_hash(Builder, itFolder.value());
        const auto itFiles = mapDirectoryFiles.constFind(itFolder.key());
        if (itFiles != mapDirectoryFiles.constEnd()) {
            for (auto itFile = itFiles->constBegin(); itFile != itFiles->constEnd(); ++itFile) {
                Builder.Start("file");
                set_from_hash(Builder, itFile.value());
                Builder.End();
            }
        }
        Builder.End();
    }
    for (const tElement uElement : listUnread) {
        QString strPath;
        // If reading stopped at folder "/b" and the maps have gained "/b" since, the entry in the
        // maps is written and the unread element is left out. If "/b" had also been read from an
        // earlier child, it is in setReadPaths and the unread element is still copied.
        if (directory_path(Old, uElement, strPath) && mapDirectoryAttributes.contains(strPath) &&
            !setReadPaths.contains(strPath))
            continue;
        Builder.Copy(Old, uElement);
    }
    // Finish throws unless the root has been closed. Nothing before the assignment touches
    // *pLibrary or listUnread, so a failure up to there leaves both usable.
    Builder.End();
    *pLibrary = Builder.Finish();
    // The positions in the list belong to the tree that was just replaced.
    listUnread.clear();
}
