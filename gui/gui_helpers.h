#pragma once
/// This file defines the small helpers the window's files share: UTF-8 text
/// as a clString, a combo's current value, and a slot's failure handed to the
/// control client as well as to the log. The failure's text and log line are
/// foundation/failure.h's.
#include <QComboBox>
#include <QString>
#include <QVariant>

#include "foundation/failure.h"
#include "foundation/text.h"
#include "gui/remote/controlserver.h"

// strText's UTF-8 bytes as a clString.
inline clString Utf8(const QString &strText)
{
    return clString(strText.toUtf8().constData());
}

// The integer item data of a combo's current entry (-1 without one).
inline int CurrentValue(const QComboBox *pCombo)
{
    const QVariant Value = pCombo->currentData();
    return Value.isValid() ? Value.toInt() : -1;
}

// Call only while a failure is being handled: hands its text to pServer, which
// answers the remote command being dispatched with it in place of OK (outside
// such a dispatch the report does nothing). Nothing for a null pServer.
inline void ReportCurrentFailure(clControlServer *pServer)
{
    if (pServer == nullptr) return;
    pServer->commandFailed(QString::fromStdString(CurrentFailureText()));
}

// Runs a slot's body; a failure is logged with '#' under cpPrefix
// ("clMainWindow::" + the slot's name + "(): ") and reported to pServer.
template <typename Body> void Guarded(clControlServer *pServer, const char *cpPrefix, Body fnBody)
{
    try {
        fnBody();
    } catch (...) {
        LogCurrentFailure('#', cpPrefix);
        ReportCurrentFailure(pServer);
    }
}
