// Text forms of rates and similar values.
#include "gui/rateformat.h"

#include <cmath>

QString formatEngineering(double x)
{
    // Largest power first; the scale is a divisor from 1 on and a factor
    // below it, so that round values stay exact (192000 / 1e3 is 192).
    struct Prefix {
        double dLimit;
        double dPower;
        const char16_t *pszPrefix;
    };
    static const Prefix aPrefixes[] = {
        {1e12, 1e12, u"T"}, {1e9, 1e9, u"G"},  {1e6, 1e6, u"M"},       {1e3, 1e3, u"k"},
        {1.0, 1.0, u""},    {1e-3, 1e3, u"m"}, {1e-6, 1e6, u"\u00b5"}, {1e-9, 1e9, u"n"},
    };
    const double dMagnitude = std::fabs(x);
    for (const Prefix &Entry : aPrefixes) {
        if (dMagnitude >= Entry.dLimit) {
            const double dShown = Entry.dLimit >= 1.0 ? x / Entry.dPower : x * Entry.dPower;
            return QString::number(dShown, 'g', 6) + QString::fromUtf16(Entry.pszPrefix);
        }
    }
    // Below 1e-9, zero included.
    return QString::number(x * 1e12, 'g', 6) + QStringLiteral("p");
}

QString formatSampleRate(unsigned uRate)
{
    static const struct {
        unsigned uBase;
        double dBaseK;
    } aFamilies[] = {{48000u, 48.0}, {44100u, 44.1}, {32000u, 32.0}};
    for (const auto &Family : aFamilies) {
        if (uRate % Family.uBase == 0) {
            return QString::number(Family.dBaseK, 'g', 6) + QStringLiteral("k x") +
                   QString::number(uRate / Family.uBase);
        }
    }
    return formatEngineering(static_cast<double>(uRate));
}
