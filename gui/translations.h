#pragma once
// The start-up's translation helpers. All three need the application object.

// Qt debug message "locale=%s, country=%s, language=%s" of the system locale.
void logLocale();
// Installs the application's own translation "aurivale_<locale>.qm" from the
// relative folder "translations"; false, with nothing installed, when none
// loads (also for a damaged file or one of another program).
bool loadAppTranslation();
// Installs Qt's own "qt_<locale>.qm", from Qt's translations folder or else
// the relative folder "translations", when one loads.
void loadSystemTranslation();
