// The library tree read into the dialog's maps and written back.
#include "gui/dialogs/librarydocument.h"

#include <memory>

namespace {

QString from_tree(const clString &strValue)
{
    return QString::fromUtf8(strValue.c_str(), static_cast<int>(strValue.GetLength()));
}

// The attribute's text, or a null QString when it is absent.
QString optional_attribute(clXmlElement &Element, const char *cpName)
{
    clString *pValue = nullptr;
    if (!Element.TryGetAttribute(&pValue, cpName) || pValue == nullptr) return QString();
    return from_tree(*pValue);
}

void set_from_hash(clXmlElement &Element, const QHash<QString, QString> &hashAttributes)
{
    for (auto it = hashAttributes.constBegin(); it != hashAttributes.constEnd(); ++it)
        Element.SetAttribute(it.key().toUtf8().constData(), it.value().toUtf8().constData());
}

// The element's path when it is a `directory` that has one.
bool directory_path(clXmlElement &Element, QString &strPath)
{
    clString *pValue = nullptr;
    if (Element.strName != "directory" || !Element.TryGetAttribute(&pValue, "path") ||
        pValue == nullptr)
        return false;
    strPath = from_tree(*pValue);
    return true;
}

} // namespace

clLibraryDocument::clLibraryDocument(clXmlElement *pRoot) : pLibrary(pRoot) {}

void clLibraryDocument::Read(tmapDirectoryAttributes &mapDirectoryAttributes,
                             tmapDirectoryFiles &mapDirectoryFiles)
{
    static const char *const acpFolderOptional[] = {"performer", "genre",    "date", "rate",
                                                    "bits",      "channels", "cover"};
    static const char *const acpFileOptional[] = {"number",    "length", "artist",
                                                  "performer", "genre",  "date"};
    mapDirectoryAttributes.clear();
    mapDirectoryFiles.clear();
    listUnread.clear();
    setReadPaths.clear();

    for (auto itChild = pLibrary->listElements.begin(); itChild != pLibrary->listElements.end();
         ++itChild) {
        clXmlElement &Directory = **itChild;
        if (Directory.strName != "directory") continue;
        QString strPath;
        bool bHadAttributes = false;
        QHash<QString, QString> hashPrevious;
        try {
            strPath = from_tree(Directory.GetAttribute("path"));
            bHadAttributes = mapDirectoryAttributes.contains(strPath);
            if (bHadAttributes) hashPrevious = mapDirectoryAttributes.value(strPath);

            QHash<QString, QString> hashFolder;
            hashFolder["artist"] = optional_attribute(Directory, "artist");
            hashFolder["album"] = optional_attribute(Directory, "album");
            if (hashFolder["artist"].isNull()) hashFolder["artist"] = QString("");
            if (hashFolder["album"].isNull()) hashFolder["album"] = QString("");
            for (const char *cpName : acpFolderOptional) {
                const QString strValue = optional_attribute(Directory, cpName);
                if (!strValue.isEmpty()) hashFolder[cpName] = strValue;
            }
            mapDirectoryAttributes[strPath] = hashFolder;

            tmapFolderFiles mapFiles;
            for (clXmlElement *pFile : Directory.listElements) {
                if (pFile->strName != "file") continue;
                QHash<QString, QString> hashFile;
                const QString strName = from_tree(pFile->GetAttribute("name"));
                hashFile["name"] = strName;
                const QString strSong = optional_attribute(*pFile, "song");
                hashFile["song"] = strSong.isNull() ? QString("") : strSong;
                for (const char *cpName : acpFileOptional) {
                    const QString strValue = optional_attribute(*pFile, cpName);
                    if (!strValue.isEmpty()) hashFile[cpName] = strValue;
                }
                mapFiles[strName] = hashFile;
            }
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
            listUnread.assign(itChild, pLibrary->listElements.end());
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
    // The unread children leave the tree before it is cleared, and come back
    // after the folders of the maps whatever happens.
    std::list<clXmlElement *> listKept;
    for (clXmlElement *pElement : listUnread) {
        pLibrary->RemoveElement(pElement);
        QString strPath;
        if (directory_path(*pElement, strPath) && mapDirectoryAttributes.contains(strPath) &&
            !setReadPaths.contains(strPath))
            delete pElement;
        else
            listKept.push_back(pElement);
    }
    listUnread.clear();
    struct clPutBack {
        clXmlElement *pRoot;
        std::list<clXmlElement *> &listElements;
        ~clPutBack()
        {
            for (clXmlElement *pElement : listElements) {
                try {
                    pRoot->AddElement(pElement);
                } catch (...) {
                    delete pElement;
                }
            }
        }
    } PutBack{pLibrary, listKept};

    pLibrary->Clear();
    for (auto itFolder = mapDirectoryAttributes.constBegin();
         itFolder != mapDirectoryAttributes.constEnd(); ++itFolder) {
        auto pDirectory = std::make_unique<clXmlElement>("directory");
        pDirectory->SetAttribute("path", itFolder.key().toUtf8().constData());
        set_from_hash(*pDirectory, itFolder.value());
        const auto itFiles = mapDirectoryFiles.constFind(itFolder.key());
        if (itFiles != mapDirectoryFiles.constEnd()) {
            for (auto itFile = itFiles->constBegin(); itFile != itFiles->constEnd(); ++itFile) {
                auto pFile = std::make_unique<clXmlElement>("file");
                set_from_hash(*pFile, itFile.value());
                pDirectory->AddElement(pFile.release());
            }
        }
        pLibrary->AddElement(pDirectory.release());
    }
}
