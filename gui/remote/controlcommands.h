/// This file defines the table of control commands: one row per command a
/// client may send, with how it is answered and what it emits.
#pragma once

#include <QString>
#include <QXmlStreamAttributes>

class clControlServer;

/// A command's attributes read as its signal takes them.
class clControlArgs {
public:
    explicit clControlArgs(const QXmlStreamAttributes &Attributes);
    /// The attribute's text; empty when absent.
    QString text(const char *cpName) const;
    /// The attribute as a decimal integer; 0 when absent or not one.
    int integer(const char *cpName) const;
    /// The attribute as a number; 0 when absent or not one.
    double real(const char *cpName) const;
    /// bAbsent when the attribute is absent, else whether integer() is not 0.
    bool flagOr(const char *cpName, bool bAbsent) const;

private:
    QXmlStreamAttributes Attributes;
};

/// One command of the control protocol.
struct clControlCommand {
    /// The element name, as the client sends it.
    const char *cpName;
    /// Answered by the server once the slot has returned: OK, or the error
    /// reply the slot reported through commandFailed(). Otherwise the slot
    /// writes the reply itself.
    bool bAnswerAfterSlot;
    /// The debug line, a printf format of the values fnRun gives it; null
    /// for no line.
    const char *cpDebug;
    /// Reads the attributes, writes the debug line and emits the signal.
    void (*fnRun)(clControlServer &Server, const clControlArgs &Args, const char *cpDebug);
};

/// The row of the command named sName; null for a name that is none.
const clControlCommand *FindControlCommand(const QString &sName);
