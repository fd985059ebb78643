#pragma once
// The main window over a generated music library, for the source browser's
// and the track list's tests: folders of small FLAC files written with the
// tests' own FLAC writer (tags as given, optional pictures), a "library.xml"
// naming them, a settings document with a capture-endpoint engine and a
// chosen "cd_drive", and the window started on them in a fresh data folder.
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QTreeWidgetItem>
#include <QUrl>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/qplayerengine.h"
#include "foundation/xml.h"
#include "gui/mainwindow.h"
#include "gui/startup.h"
#include "platform/mmcss/mmcss.h"
#include "platform/wasapi/test_hooks.h"
#include "tests/support/flac_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_fixture.h"

// One track file of a generated folder.
struct stLibraryTrack {
    std::string strFile;                  // name inside the folder
    std::vector<std::string> vecComments; // "NAME=value"
    std::vector<stFlacPicture> vecPictures;
    double dSeconds = 0.1;
    uint32_t uRate = 44100;
};

// One library directory: its folder (relative to the music root), the
// library's attributes (an empty text leaves the attribute out), the cover
// attribute as it is stored, and its tracks. The songs of the library
// entry are the tracks' TITLE tags.
struct stLibraryFolder {
    std::string strFolder;
    std::string strArtist, strPerformer, strAlbum;
    std::string strCover;
    std::vector<stLibraryTrack> vecTracks;
};

// A picture of one colour in that format ("JPEG" or "PNG"), as file bytes.
inline std::string ColourPicture(const QColor &Colour, const char *cpFormat, int iSize = 64)
{
    QImage Picture(iSize, iSize, QImage::Format_RGB32);
    Picture.fill(Colour);
    QByteArray baBytes;
    QBuffer Buffer(&baBytes);
    Buffer.open(QIODevice::WriteOnly);
    Picture.save(&Buffer, cpFormat);
    return baBytes.toStdString();
}

// A track whose tags are ARTIST, ALBUM, TITLE (and PERFORMER when given).
inline stLibraryTrack TaggedTrack(const std::string &strFile, const std::string &strArtist,
                                  const std::string &strAlbum, const std::string &strTitle,
                                  const std::string &strPerformer = std::string())
{
    stLibraryTrack Track;
    Track.strFile = strFile;
    Track.vecComments = {"ARTIST=" + strArtist, "ALBUM=" + strAlbum, "TITLE=" + strTitle};
    if (!strPerformer.empty()) Track.vecComments.push_back("PERFORMER=" + strPerformer);
    return Track;
}

// Writes the FLAC files of a folder under the music root.
inline void WriteLibraryFolder(const std::string &strRoot, const stLibraryFolder &Folder)
{
    const std::string strDir = strRoot + "/" + Folder.strFolder;
    ::mkdir(strDir.c_str(), 0755);
    for (const stLibraryTrack &Track : Folder.vecTracks) {
        stFlacSpec Spec;
        Spec.uChannels = 2;
        Spec.uRate = Track.uRate;
        Spec.uFrames = uint64_t(Track.dSeconds * Track.uRate + 0.5);
        Spec.vecComments = Track.vecComments;
        Spec.vecPictures = Track.vecPictures;
        // Quiet, so that long tracks stay small.
        Spec.SampleAt = [](uint64_t k, uint32_t c) { return int32_t((k * 7 + c) % 64) - 32; };
        WriteFlacFile(strDir + "/" + Track.strFile, Spec);
    }
}

// The library document of the folders (each track file with its TITLE as
// "song"), in folder order.
inline std::string LibraryDocument(const std::string &strRoot,
                                   const std::vector<stLibraryFolder> &vecFolders)
{
    clXmlElement Root("library");
    for (const stLibraryFolder &Folder : vecFolders) {
        auto *pDirectory = new clXmlElement("directory");
        pDirectory->SetAttribute("path", (strRoot + "/" + Folder.strFolder).c_str());
        if (!Folder.strArtist.empty()) pDirectory->SetAttribute("artist", Folder.strArtist.c_str());
        if (!Folder.strPerformer.empty())
            pDirectory->SetAttribute("performer", Folder.strPerformer.c_str());
        if (!Folder.strAlbum.empty()) pDirectory->SetAttribute("album", Folder.strAlbum.c_str());
        if (!Folder.strCover.empty()) pDirectory->SetAttribute("cover", Folder.strCover.c_str());
        for (const stLibraryTrack &Track : Folder.vecTracks) {
            auto *pFile = new clXmlElement("file");
            pFile->SetAttribute("name", Track.strFile.c_str());
            for (const std::string &strComment : Track.vecComments)
                if (strComment.rfind("TITLE=", 0) == 0)
                    pFile->SetAttribute("song", strComment.substr(6).c_str());
            pDirectory->AddElement(pFile);
        }
        Root.AddElement(pDirectory);
    }
    clString strDocument;
    Root.WriteString(strDocument);
    return std::string("<?xml version=\"1.0\"?>\n") + strDocument.c_str();
}

// The window with an engine on the capture endpoint, over a data folder of
// its own. Start writes the documents and starts the window; the library
// folders are written by the test before.
class WindowLibrary : public WindowFixture {
public:
    WindowLibrary() : strMusic(Root / "Music")
    {
        SetUpApplication();
        ::mkdir(strMusic.c_str(), 0755);
        MakeWindow();
    }
    ~WindowLibrary()
    {
        pModel.reset();
        pQmlEngine.reset();
        EndWindow();
    }
    WindowLibrary(const WindowLibrary &) = delete;
    WindowLibrary &operator=(const WindowLibrary &) = delete;

    // Writes the folders' files, the library and the settings, starts the
    // window and makes its engine.
    void Start(const std::vector<stLibraryFolder> &vecFolders, const std::string &strCdDrive = "")
    {
        for (const stLibraryFolder &Folder : vecFolders)
            WriteLibraryFolder(strMusic, Folder);
        TempDir::WriteBytes(Root / "library.xml", LibraryDocument(strMusic, vecFolders));
        TempDir::WriteBytes(Root / "settings.xml",
                            "<?xml version=\"1.0\"?>\n<settings><engine type=\"wasapi\" "
                            "channels=\"2\" pdm_conv=\"10\" cd_drive=\"" +
                                strCdDrive +
                                "\"><wasapi endpoint=\"capture\"/></engine>"
                                "<interface verbose_fs=\"0\"/></settings>\n");
        pWindow->initialize();
        pWindow->setupActions();
        pWindow->reinitEngine();
    }
    // A QML player model, which attaches itself to the window.
    QObject *Model()
    {
        if (!pModel) {
            aurivale_register_qml_types();
            if (!pQmlEngine) pQmlEngine = std::make_unique<QQmlEngine>();
            auto *pComponent = new QQmlComponent(pQmlEngine.get(), pQmlEngine.get());
            pComponent->setData("import com.virelmont.aurivale 2.0\nPlayerModel {}\n", QUrl());
            pModel.reset(pComponent->create());
        }
        return pModel.get();
    }
    std::string Music(const std::string &strFolder) const { return strMusic + "/" + strFolder; }
    QString MusicQ(const std::string &strFolder) const
    {
        return QString::fromStdString(Music(strFolder));
    }

    // Every entry of the tree below pParent (the whole tree for null), depth first.
    std::vector<QTreeWidgetItem *> Entries(QTreeWidgetItem *pParent = nullptr) const
    {
        std::vector<QTreeWidgetItem *> vecEntries;
        const std::function<void(QTreeWidgetItem *)> fnWalk = [&](QTreeWidgetItem *pItem) {
            for (int i = 0; i < pItem->childCount(); i++) {
                vecEntries.push_back(pItem->child(i));
                fnWalk(pItem->child(i));
            }
        };
        fnWalk(pParent != nullptr ? pParent : pWindow->treeTransports->invisibleRootItem());
        return vecEntries;
    }
    // The first entry whose column 1 is that text, or null.
    QTreeWidgetItem *Entry(const QString &strName) const
    {
        for (QTreeWidgetItem *pItem : Entries())
            if (pItem->text(1) == strName) return pItem;
        return nullptr;
    }
    // The first entry whose column 2 is that path, or null.
    QTreeWidgetItem *EntryOf(const QString &strPath) const
    {
        for (QTreeWidgetItem *pItem : Entries())
            if (pItem->text(2) == strPath) return pItem;
        return nullptr;
    }
    QAction *Action(int iIndex) const { return pWindow->toolbarAction(iIndex); }

    LogCapture Log;
    const std::string strMusic;
    std::unique_ptr<QQmlEngine> pQmlEngine;
    std::unique_ptr<QObject> pModel;
};
