/*
 * Loads FullScreen.qml from the resources into a bare QQuickView, looks up the player model inside
 * the loaded scene and drives it with sample data. The constructor does the loading and attaches a
 * recorder to the model; after that Show puts the window on screen and Fill pushes data through
 * the model and the image provider. QML messages go through a process-wide handler into one shared
 * list, which each new scene empties, so scenes should follow one another rather than overlap.
 */
#pragma once
// The built-in full-screen scene in a view of its own (no main window), with
// its model found and recorded, QML warnings collected, and a small library,
// playlist, track list, volume range and cover fed through the model's slots.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "gui/qmlmodel/imageprovider.h"
#include "gui/qmlmodel/playermodel.h"
#include "gui/startup.h"
#include "tests/support/player_model_recorder.h"
#include "tests/support/qt_application.h"
#include "tests/support/temp_dir.h"

void fullscreen_scene_init_resources();

// QML's warnings and errors and any message naming a scene file.
inline std::vector<std::string> &fullscreen_scene_messages()
{
    // A static inside an inline function is one object for the whole program, so the handler and
    // the tests see the same list whichever source file they are in.
    static std::vector<std::string> vecMessages;
    return vecMessages;
}

inline void fullscreen_scene_collect(QtMsgType, const QMessageLogContext &Context,
                                     const QString &strText)
{
    // The category may be null. Only the exact names "qml" and "js" match, so a message from
    // "qt.qml.binding" is kept only if its text holds "qrc:" or "file:". What does not match is
    // dropped, not passed to the previous handler.
    const QByteArray baCategory = Context.category != nullptr ? Context.category : "";
    if (baCategory == "qml" || baCategory == "js" || strText.contains("qrc:") ||
        strText.contains("file:"))
        fullscreen_scene_messages().push_back(strText.toStdString());
}

class clFullScreenScene {
public:
    explicit clFullScreenScene(const QSize &Size = QSize(1280, 768))
    {
        test_qt_application();
        fullscreen_scene_init_resources();
        // Once per process, and before the first scene loads: Qt Quick Controls picks its style
        // when it is first loaded, so setting the variable later has no effect.
        static bool bRegistered = false;
        if (!bRegistered) {
            qputenv("QT_QUICK_CONTROLS_STYLE", "Flat");
            aurivale_register_qml_types();
            bRegistered = true;
        }
        // Emptied before the handler goes in, and both come before the view, so the list also
        // holds what is reported while the scene loads.
        fullscreen_scene_messages().clear();
        pPrevious = qInstallMessageHandler(fullscreen_scene_collect);
        pView = std::make_unique<QQuickView>();
        pView->setResizeMode(QQuickView::SizeRootObjectToView);
        pProvider = new clImageProvider();
        pView->engine()->addImageProvider("track", pProvider);
        pView->resize(Size);
        pView->setSource(QUrl("qrc:/files/qml/FullScreen.qml"));
        // A scene that fails to load has no root object. pModel and pRecorder then stay null, and
        // Fill needs pModel, so a test checks it first.
        if (pView->rootObject() != nullptr)
            pModel = pView->rootObject()->findChild<clPlayerModel *>();
        if (pModel != nullptr) pRecorder = std::make_unique<clPlayerModelRecorder>(*pModel);
    }
    ~clFullScreenScene()
    {
        // The recorder refers to the model, which dies with the view, so it goes first. The
        // handler is restored last and still collects warnings raised during teardown.
        pRecorder.reset();
        pView.reset();
        qInstallMessageHandler(pPrevious);
    }

    // Searches the whole tree below the root by objectName; null when nothing of type T has that
    // name.
    template <typename T = QQuickItem> T *Item(const char *cpName) const
    {
        return pView->rootObject() != nullptr ? pView->rootObject()->findChild<T *>(cpName)
                                              : nullptr;
    }
    bool Show()
    {
        pView->show();
        return QTest::qWaitForWindowExposed(pView.get(), 10000);
    }

    // Album covers as files, one transport per album, three tracks, a
    // playlist of three, volumes -10..0 dB, a cover and a playing track.
    void Fill()
    {
        tmapTransports mapTransports;
        const char *apArtists[] = {"Ada Quartet", "Bram Trio", "Cleo Ensemble", "Dara Band"};
        const QColor aColours[] = {QColor("#c0392b"), QColor("#2980b9"), QColor("#27ae60"),
                                   QColor("#8e44ad")};
        // For i = 2 this writes a green cover2.png and adds "Album 3" under the key "Cleo
        // Ensemble", with a path ending in /album2.
        for (int i = 0; i < 4; i++) {
            QImage Cover(256, 256, QImage::Format_RGB32);
            Cover.fill(aColours[i]);
            QPainter Painter(&Cover);
            Painter.setPen(QPen(Qt::white, 12));
            Painter.drawEllipse(QPoint(128, 128), 80, 80);
            Painter.end();
            const QString strFile =
                QString::fromStdString(Dir / ("cover" + std::to_string(i) + ".png"));
            Cover.save(strFile, "PNG");
            const QString strArtist = apArtists[i];
            mapTransports[strArtist].append(
                clTransportItem(QString::fromStdString(Dir.Path()) + "/album" + QString::number(i),
                                strArtist, "Album " + QString::number(i + 1), strArtist,
                                QUrl::fromLocalFile(strFile).toString()));
        }
        pModel->setTransports(mapTransports);
        pModel->setTracks({clTrackListItem(1, "Overture", "3:07"),
                           clTrackListItem(2, "Second movement", "7:41"),
                           clTrackListItem(3, "Finale", "5:02")});
        pModel->setPlaylist({clKeyValue("Overture", "/music/1.flac"),
                             clKeyValue("Second movement", "/music/2.flac"),
                             clKeyValue("Finale", "/music/3.flac")});
        pModel->setVolumeRange(-10, 0);
        QImage Cover(512, 512, QImage::Format_RGB32);
        Cover.fill(QColor("#34495e"));
        QPainter Painter(&Cover);
        Painter.setBrush(QColor("#e67e22"));
        Painter.drawEllipse(QPoint(256, 256), 180, 180);
        // Without this the painter would stay active on Cover until Fill returns, while the image
        // is handed out below.
        Painter.end();
        pModel->setCover(Cover);
        pProvider->setImage(Cover);
        pModel->updateTrackInfo(Cover, "Ada Quartet", "Ada Quartet", "Album 1", "Overture", 44100,
                                16, 2, false, 0, false, "", "", "");
        pModel->updatePosition(1, 3, 1, 12, 3, 7, 0);
        pModel->updateCurrentTrack(0);
        pModel->updateState(2);
    }

    TempDir Dir;
    std::unique_ptr<QQuickView> pView;
    // Both pointers are borrowed from objects that live in pView and dangle once it is reset.
    clImageProvider *pProvider = nullptr;
    clPlayerModel *pModel = nullptr;
    std::unique_ptr<clPlayerModelRecorder> pRecorder;
    QtMessageHandler pPrevious = nullptr;
};
