#pragma once
// A stand-in for the main window on the player model's signals: it records
// every signal the model emits (name and arguments, in emission order), and
// answers the playlist requests as the window does, by changing its own
// playlist and calling setPlaylist and setTracks back before the emit
// returns (the playlist is the track source: one track row per entry). All
// connections are direct, like the window's.
#include <QByteArray>
#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <vector>

#include "gui/qmlmodel/playermodel.h"
#include "gui/tracklistitem.h"

class clPlayerModelRecorder : public QObject {
public:
    struct clSignal {
        QByteArray baName;
        QVariantList listArguments;
    };

    // Connects to every signal of the model (QObject's own destroyed and
    // objectNameChanged excluded).
    explicit clPlayerModelRecorder(clPlayerModel &Model) : Model(Model)
    {
        const QMetaObject *pMeta = Model.metaObject();
        const int iOffset = QObject::staticMetaObject.methodCount();
        for (int i = clPlayerModel::staticMetaObject.methodOffset(); i < pMeta->methodCount();
             i++) {
            const QMetaMethod Method = pMeta->method(i);
            if (Method.methodType() != QMetaMethod::Signal) continue;
            // Each signal reaches qt_metacall below under its own number past
            // QObject's methods, as QSignalSpy receives its one signal.
            QMetaObject::connect(&Model, i, this, iOffset + static_cast<int>(vecMethods.size()),
                                 Qt::DirectConnection, nullptr);
            vecMethods.push_back(Method);
        }
    }
    clPlayerModelRecorder(const clPlayerModelRecorder &) = delete;
    clPlayerModelRecorder &operator=(const clPlayerModelRecorder &) = delete;

    int qt_metacall(QMetaObject::Call eCall, int iId, void **ppArgs) override
    {
        iId = QObject::qt_metacall(eCall, iId, ppArgs);
        if (iId < 0 || eCall != QMetaObject::InvokeMetaMethod) return iId;
        if (iId < static_cast<int>(vecMethods.size())) Record(vecMethods[iId], ppArgs);
        return -1;
    }

    // The names of the recorded signals, in order.
    QList<QByteArray> Names() const
    {
        QList<QByteArray> listNames;
        for (const clSignal &S : vecSignals)
            listNames.append(S.baName);
        return listNames;
    }
    // The recorded signals of that name.
    std::vector<clSignal> Of(const char *cpName) const
    {
        std::vector<clSignal> vecOf;
        for (const clSignal &S : vecSignals)
            if (S.baName == cpName) vecOf.push_back(S);
        return vecOf;
    }
    void Clear() { vecSignals.clear(); }

    // The window's playlist: (title, location) rows. A test fills it and calls
    // Push to hand it to the model.
    QList<clKeyValue> listPlaylist;
    // What adding a location puts on the playlist; by default one entry named
    // after the location's last component.
    std::function<QList<clKeyValue>(const QString &strLocation)> fnEntriesOf =
        [](const QString &strLocation) {
            return QList<clKeyValue>{clKeyValue(strLocation.section('/', -1), strLocation)};
        };
    // Whether the window answers the playlist requests at all.
    bool bAnswer = true;

    // Hands the playlist and its track rows to the model, as the window does
    // after each change of its playlist.
    void Push()
    {
        Model.setPlaylist(listPlaylist);
        QList<clTrackListItem> listTracks;
        for (int i = 0; i < listPlaylist.size(); i++)
            listTracks.append(clTrackListItem(static_cast<uint32_t>(i + 1), listPlaylist[i].key,
                                              QStringLiteral("0:01")));
        Model.setTracks(listTracks);
    }

    std::vector<clSignal> vecSignals;

private:
    void Record(const QMetaMethod &Method, void **ppArgs)
    {
        clSignal S;
        S.baName = Method.name();
        for (int i = 0; i < Method.parameterCount(); i++)
            S.listArguments.append(QVariant(Method.parameterType(i), ppArgs[i + 1]));
        vecSignals.push_back(S);
        if (bAnswer) Answer(S);
    }

    void Answer(const clSignal &S)
    {
        const int iRow = S.listArguments.isEmpty() ? -1 : S.listArguments.front().toInt();
        if (S.baName == "playlistAdd") {
            listPlaylist.append(fnEntriesOf(S.listArguments.front().toString()));
        } else if (S.baName == "playlistRemove") {
            if (iRow < 0 || iRow >= listPlaylist.size()) return;
            listPlaylist.removeAt(iRow);
        } else if (S.baName == "playlistMoveUp") {
            if (iRow < 1 || iRow >= listPlaylist.size()) return;
            listPlaylist.swapItemsAt(iRow, iRow - 1);
        } else if (S.baName == "playlistMoveDown") {
            if (iRow < 0 || iRow + 1 >= listPlaylist.size()) return;
            listPlaylist.swapItemsAt(iRow, iRow + 1);
        } else if (S.baName == "playlistClear") {
            listPlaylist.clear();
        } else {
            return;
        }
        Push();
    }

    clPlayerModel &Model;
    std::vector<QMetaMethod> vecMethods;
};
