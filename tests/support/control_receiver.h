/*
 * Turns signals emitted by a control server into an ordered list of strings that a test can
 * compare. The constructor makes all the connections at once, through one small template per
 * argument shape and a lambda of its own where a signal carries two arguments or a double. Each
 * lambda formats its text and passes it to Record, which appends it to vecCalls and then calls
 * fnHook if one is set.
 */
#pragma once
// Takes every request signal of a clControlServer, as the main window's slots
// do (direct connections), and records each as one text: the signal's name
// and its arguments, "seek(5)", "playlistAdd(x,1)", "volume(-12.7)". A hook
// runs after the record is made and may call back into the server (write a
// data reply, drop the client).
#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "gui/remote/controlserver.h"

// The connected lambdas capture this, so the object must stay at its address; its QObject member
// already rules out copying.
class ControlReceiver {
public:
    // The connections use Qt's default type, which runs a lambda directly only if the signal is
    // emitted in the thread Context lives in. Construct the receiver in that thread; otherwise
    // records wait for its event loop and come late.
    explicit ControlReceiver(clControlServer &Server) : Server(Server)
    {
        auto *s = &Server;
        Connect0(&clControlServer::getInfo, "getInfo");
        ConnectText(&clControlServer::configurationLoad, "configurationLoad");
        ConnectText(&clControlServer::libraryLoad, "libraryLoad");
        ConnectBool(&clControlServer::libraryGet, "libraryGet");
        ConnectText(&clControlServer::libraryPicture, "libraryPicture");
        QObject::connect(
            s, &clControlServer::playlistAdd, &Context, [this](const QString &sUri, bool bQueued) {
                Record("playlistAdd(" + sUri.toStdString() + "," + (bQueued ? "1" : "0") + ")");
            });
        ConnectInt(&clControlServer::playlistRemove, "playlistRemove");
        ConnectInt(&clControlServer::playlistMoveUp, "playlistMoveUp");
        ConnectInt(&clControlServer::playlistMoveDown, "playlistMoveDown");
        ConnectBool(&clControlServer::playlistGet, "playlistGet");
        Connect0(&clControlServer::playlistClear, "playlistClear");
        ConnectInt(&clControlServer::selectTrack, "selectTrack");
        Connect0(&clControlServer::play, "play");
        Connect0(&clControlServer::pause, "pause");
        Connect0(&clControlServer::stop, "stop");
        Connect0(&clControlServer::previous, "previous");
        Connect0(&clControlServer::next, "next");
        Connect0(&clControlServer::backward, "backward");
        Connect0(&clControlServer::forward, "forward");
        ConnectInt(&clControlServer::seek, "seek");
        Connect0(&clControlServer::volumeDown, "volumeDown");
        Connect0(&clControlServer::volumeUp, "volumeUp");
        Connect0(&clControlServer::volumeMute, "volumeMute");
        Connect0(&clControlServer::volumeRange, "volumeRange");
        // With 17 significant digits two different doubles never give the same text, and the g
        // format drops trailing zeros: -12.5 is recorded as "volume(-12.5)".
        QObject::connect(s, &clControlServer::volume, &Context, [this](double dValue) {
            Record("volume(" + QString::number(dValue, 'g', 17).toStdString() + ")");
        });
        Connect0(&clControlServer::state, "state");
        Connect0(&clControlServer::status, "status");
        Connect0(&clControlServer::getModes, "getModes");
        ConnectInt(&clControlServer::setMode, "setMode");
        Connect0(&clControlServer::getFilters, "getFilters");
        ConnectInt(&clControlServer::setFilter, "setFilter");
        Connect0(&clControlServer::getShapers, "getShapers");
        ConnectInt(&clControlServer::setShaping, "setShaping");
        Connect0(&clControlServer::getRates, "getRates");
        ConnectInt(&clControlServer::setRate, "setRate");
        ConnectBool(&clControlServer::setInvert, "setInvert");
        ConnectInt(&clControlServer::setRepeat, "setRepeat");
        ConnectBool(&clControlServer::setRandom, "setRandom");
        ConnectInt(&clControlServer::setDisplay, "setDisplay");
        Connect0(&clControlServer::getDisplay, "getDisplay");
        Connect0(&clControlServer::getTransport, "getTransport");
        // An empty second argument leaves the comma in place: 1 and "" give "setTransport(1,)".
        QObject::connect(
            s, &clControlServer::setTransport, &Context, [this](int iValue, const QString &sArg) {
                Record("setTransport(" + std::to_string(iValue) + "," + sArg.toStdString() + ")");
            });
    }

    // Every signal so far, in order.
    std::vector<std::string> vecCalls;
    // Runs after each record with its text.
    std::function<void(const std::string &)> fnHook;

private:
    void Record(const std::string &strCall)
    {
        // The append comes first, so a signal raised from inside the hook lands after this one.
        // strCall refers to the caller's string, not to the vector element, and so survives a
        // reallocation by such a nested record.
        vecCalls.push_back(strCall);
        if (fnHook) fnHook(strCall);
    }
    // cpName is kept as a pointer for as long as the connection lasts, so pass string literals. Qt
    // accepts a lambda with fewer parameters than the signal, so arguments of a signal connected
    // here would be dropped without a compile error.
    template <typename Signal> void Connect0(Signal pSignal, const char *cpName)
    {
        QObject::connect(&Server, pSignal, &Context,
                         [this, cpName]() { Record(std::string(cpName) + "()"); });
    }
    template <typename Signal> void ConnectInt(Signal pSignal, const char *cpName)
    {
        QObject::connect(&Server, pSignal, &Context, [this, cpName](int iValue) {
            Record(std::string(cpName) + "(" + std::to_string(iValue) + ")");
        });
    }
    // Recorded as 1 or 0. An int signal connected here would also compile, and 2 would be recorded
    // as 1.
    template <typename Signal> void ConnectBool(Signal pSignal, const char *cpName)
    {
        QObject::connect(&Server, pSignal, &Context, [this, cpName](bool bValue) {
            Record(std::string(cpName) + "(" + (bValue ? "1" : "0") + ")");
        });
    }
    // The text goes in as UTF-8 without quotes or escapes, so an empty string reads like a signal
    // without arguments: "libraryLoad()".
    template <typename Signal> void ConnectText(Signal pSignal, const char *cpName)
    {
        QObject::connect(&Server, pSignal, &Context, [this, cpName](const QString &sText) {
            Record(std::string(cpName) + "(" + sText.toStdString() + ")");
        });
    }

    // Used only while connecting.
    clControlServer &Server;
    // Receiver object of every connection, whose destruction disconnects them. Keep it the last
    // member: it is then destroyed first, before the vecCalls and fnHook that the lambdas reach.
    QObject Context;
};
