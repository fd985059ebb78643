/// This file implements the table of control commands and the reading of
/// their attributes.
#include "gui/remote/controlcommands.h"

#include <QDebug>
#include <QHash>

#include "gui/remote/controlserver.h"

namespace {

// These two name the second value of a table row. Rows that make the server do something, such as
// Play or SetRate, carry kAfterSlot; rows that ask for something, such as GetInfo, LibraryPicture
// or State, carry kSlotAnswers. Nothing in this table reads the value, so a new row has to choose
// it by that split.
constexpr bool kAfterSlot = true;
constexpr bool kSlotAnswers = false;

// Logs the text of a row that has no placeholders. Passing it through "%s" prints it as it stands,
// so a percent sign in it would not be taken as a format. The text must not be null: GetDisplay,
// the one row without a text, ignores the parameter and logs nothing.
void Debug(const char *cpText)
{
    qDebug("%s", cpText);
}

} // namespace

// In the initializer the outer name is the member and the inner one the parameter that hides it.
clControlArgs::clControlArgs(const QXmlStreamAttributes &Attributes) : Attributes(Attributes) {}

// An absent attribute gives an empty string, the same as one written with an empty value.
QString clControlArgs::text(const char *cpName) const
{
    return Attributes.value(QLatin1String(cpName)).toString();
}

// Decimal whole numbers only: "-3" gives -3, while an absent attribute, "3.7", "abc" or a number
// too large for int gives 0. The result cannot tell 0 from missing; a command that has to know
// uses flagOr.
int clControlArgs::integer(const char *cpName) const
{
    return Attributes.value(QLatin1String(cpName)).toInt();
}

// The decimal sign is a point whatever the system's locale: "-12.5" gives -12.5, while "-12,5" or
// an absent attribute gives 0.
double clControlArgs::real(const char *cpName) const
{
    return Attributes.value(QLatin1String(cpName)).toDouble();
}

// bAbsent counts only when the attribute is missing altogether. A present one goes through
// integer(), so "1" and "2" are true, but "0", an empty value and the word "true" are false, even
// with bAbsent true.
bool clControlArgs::flagOr(const char *cpName, bool bAbsent) const
{
    if (!Attributes.hasAttribute(QLatin1String(cpName))) return bAbsent;
    return integer(cpName) != 0;
}

// Looks up a command by its exact, case-sensitive name: "Play" is found, "play" gives null, as
// does an empty name. The result points into a static table, so it stays valid and is not to be
// deleted. The handlers capture nothing and get the server, the attributes and the debug text as
// parameters; the text has to be the one from the same row, because its placeholders fit only that
// handler's arguments. The table must stay inside this function, since the lambdas share its
// access to the server's members.
const clControlCommand *FindControlCommand(const QString &sName)
{
    // Status sets the subscription: the server grants this function its
    // members.
    static const clControlCommand aCommands[] = {
        {"GetInfo", kSlotAnswers, "getInfo",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.getInfo();
         }},
        {"ConfigurationLoad", kAfterSlot, "configurationLoad(\"%s\")",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const QString sValue = A.text("value");
             // The row's text is itself the format here, so its placeholders must match the
             // arguments in number and type. The pointer from qUtf8Printable lasts only until the
             // end of this statement, which is why it is made inside the call.
             qDebug(cpDebug, qUtf8Printable(sValue));
             emit S.configurationLoad(sValue);
         }},
        {"LibraryLoad", kAfterSlot, "libraryLoad(\"%s\")",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const QString sValue = A.text("value");
             qDebug(cpDebug, qUtf8Printable(sValue));
             emit S.libraryLoad(sValue);
         }},
        {"LibraryGet", kSlotAnswers, "libraryGet",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             Debug(cpDebug);
             // Pictures are left out unless asked for; PlaylistGet has the opposite default.
             const bool bValue = A.flagOr("pictures", false);
             emit S.libraryGet(bValue);
         }},
        {"LibraryPicture", kSlotAnswers, "libraryPicture(\"%s\")",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const QString sValue = A.text("path");
             qDebug(cpDebug, qUtf8Printable(sValue));
             emit S.libraryPicture(sValue);
         }},
        {"PlaylistAdd", kAfterSlot, "playlistAdd(\"%s\")",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const QString sUri = A.text("uri");
             // Not queued unless the attribute says so. The flag is passed on but does not appear
             // in the debug text.
             const bool bQueued = A.flagOr("queued", false);
             qDebug(cpDebug, qUtf8Printable(sUri));
             emit S.playlistAdd(sUri, bQueued);
         }},
        {"PlaylistRemove", kAfterSlot, "playlistRemove(%d)",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const int iValue = A.integer("index");
             qDebug(cpDebug, iValue);
             emit S.playlistRemove(iValue);
         }},
        {"PlaylistMoveUp", kAfterSlot, "playlistMoveUp(%d)",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const int iValue = A.integer("index");
             qDebug(cpDebug, iValue);
             emit S.playlistMoveUp(iValue);
         }},
        {"PlaylistMoveDown", kAfterSlot, "playlistMoveDown(%d)",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const int iValue = A.integer("index");
             qDebug(cpDebug, iValue);
             emit S.playlistMoveDown(iValue);
         }},
        {"PlaylistGet", kSlotAnswers, "playlistGet",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             Debug(cpDebug);
             // Without the attribute the picture is included; picture="0" leaves it out.
             const bool bValue = A.flagOr("picture", true);
             emit S.playlistGet(bValue);
         }},
        {"PlaylistClear", kAfterSlot, "playlistClear",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.playlistClear();
         }},
        {"SelectTrack", kAfterSlot, "selectTrack(%d)",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const int iValue = A.integer("index");
             qDebug(cpDebug, iValue);
             emit S.selectTrack(iValue);
         }},
        {"Play", kAfterSlot, "play()",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.play();
         }},
        {"Pause", kAfterSlot, "pause()",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.pause();
         }},
        {"Stop", kAfterSlot, "stop()",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.stop();
         }},
        {"Previous", kAfterSlot, "previous()",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.previous();
         }},
        {"Next", kAfterSlot, "next()",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.next();
         }},
        {"Backward", kAfterSlot, "backward()",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.backward();
         }},
        {"Forward", kAfterSlot, "forward()",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.forward();
         }},
        {"Seek", kAfterSlot, "seek(%d)",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             // Whole numbers only, so "90" seeks to 90 but "90.5" is read as 0.
             const int iValue = A.integer("position");
             qDebug(cpDebug, iValue);
             emit S.seek(iValue);
         }},
        {"VolumeDown", kAfterSlot, "volumeDown()",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.volumeDown();
         }},
        {"VolumeUp", kAfterSlot, "volumeUp()",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.volumeUp();
         }},
        {"VolumeMute", kAfterSlot, "volumeMute()",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.volumeMute();
         }},
        {"VolumeRange", kSlotAnswers, "volumeRange",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.volumeRange();
         }},
        {"Volume", kAfterSlot, "volume(%f)",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const double dValue = A.real("value");
             // "%f" needs a double: value="-12.5" is logged as volume(-12.500000).
             qDebug(cpDebug, dValue);
             emit S.volume(dValue);
         }},
        {"State", kSlotAnswers, "state",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.state();
         }},
        {"Status", kSlotAnswers, "status: %d",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             // A plain Status request subscribes, and subscribe="0" ends the subscription. The
             // member is set before the signal goes out, so a directly connected slot already sees
             // the new value; the signal is emitted in both cases.
             S.bSubscribed = A.flagOr("subscribe", true);
             qDebug(cpDebug, S.bSubscribed ? 1 : 0);
             emit S.status();
         }},
        {"GetModes", kSlotAnswers, "getModes",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.getModes();
         }},
        {"SetMode", kAfterSlot, "setMode",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const int iValue = A.integer("value");
             // The text has no placeholder, so the value is not logged; the same holds for
             // SetFilter, SetShaping and SetRate.
             Debug(cpDebug);
             emit S.setMode(iValue);
         }},
        {"GetFilters", kSlotAnswers, "getFilters",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.getFilters();
         }},
        {"SetFilter", kAfterSlot, "setFilter",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const int iValue = A.integer("value");
             Debug(cpDebug);
             emit S.setFilter(iValue);
         }},
        {"GetShapers", kSlotAnswers, "getShapers",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.getShapers();
         }},
        {"SetShaping", kAfterSlot, "setShaping",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const int iValue = A.integer("value");
             Debug(cpDebug);
             emit S.setShaping(iValue);
         }},
        {"GetRates", kSlotAnswers, "getRates",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.getRates();
         }},
        {"SetRate", kAfterSlot, "setRate",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const int iValue = A.integer("value");
             Debug(cpDebug);
             emit S.setRate(iValue);
         }},
        {"SetInvert", kAfterSlot, "setInvert: %d",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const bool bValue = A.flagOr("value", false);
             qDebug(cpDebug, bValue ? 1 : 0);
             emit S.setInvert(bValue);
         }},
        {"SetRepeat", kAfterSlot, "setRepeat: %d",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             // Read as a number, not as a flag, so value="2" arrives as 2; SetRandom would turn it
             // into true.
             const int iValue = A.integer("value");
             qDebug(cpDebug, iValue);
             emit S.setRepeat(iValue);
         }},
        {"SetRandom", kAfterSlot, "setRandom: %d",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const bool bValue = A.flagOr("value", false);
             qDebug(cpDebug, bValue ? 1 : 0);
             emit S.setRandom(bValue);
         }},
        {"SetDisplay", kAfterSlot, "setDisplay: %d",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const int iValue = A.integer("value");
             qDebug(cpDebug, iValue);
             emit S.setDisplay(iValue);
         }},
        {"GetDisplay", kSlotAnswers, nullptr,
         [](clControlServer &S, const clControlArgs &, const char *) { emit S.getDisplay(); }},
        {"GetTransport", kSlotAnswers, "getTransport",
         [](clControlServer &S, const clControlArgs &, const char *cpDebug) {
             Debug(cpDebug);
             emit S.getTransport();
         }},
        {"SetTransport", kAfterSlot, "setTransport: %d \"%s\"",
         [](clControlServer &S, const clControlArgs &A, const char *cpDebug) {
             const int iValue = A.integer("value");
             const QString sArg = A.text("arg");
             // The arguments follow the order of the placeholders: value="2" and arg="x" are
             // logged as setTransport: 2 "x". An absent arg is passed on as an empty string.
             qDebug(cpDebug, iValue, qUtf8Printable(sArg));
             emit S.setTransport(iValue, sArg);
         }},
    };
    // Built once, on the first call, by a lambda that is run on the spot; later calls only search
    // the hash. The lambda can use aCommands without a capture because the table is static.
    static const QHash<QString, const clControlCommand *> Index = [] {
        QHash<QString, const clControlCommand *> Made;
        // The loop variable must be a reference, so that the address stored is that of the table's
        // row and not of a copy. Names have to be unique: a second row with the same name would
        // replace the first in the hash.
        for (const clControlCommand &Command : aCommands)
            Made.insert(QLatin1String(Command.cpName), &Command);
        return Made;
    }();
    // A lookup with value() adds no entry for an unknown name. The caller has to test for null
    // before using the row.
    return Index.value(sName, nullptr);
}
