#pragma once
// The output registry: the one table from a back-end type name ("wasapi",
// "asio", "network", "network6") to the kind of output it builds and the
// child of the engine's settings element handed to it. The engine creates its
// output through it; the settings dialogs list the same entries. Any other
// name builds the bare clMiniEngine, which opens no device.
#include <cstddef>

#include "foundation/text.h"
#include "foundation/xml.h"
#include "outputs/miniengine.h"

// One entry of the registry.
struct clOutputKind {
    const char *cpType;  // the type name, compared exactly
    const char *cpChild; // the child of the "engine" element the output reads
    // Builds the output on that child (null when there is none); the caller
    // owns the result. Throws what the output's constructor throws.
    clMiniEngine *(*pfnCreate)(clXmlElement *pSettings);
};

class clOutputRegistry {
public:
    // The entries in table order, and their count.
    static const clOutputKind *Kinds();
    static size_t KindCount();
    // The entry of the type name, or null when no entry has that name.
    static const clOutputKind *Find(const char *cpType);
    // The first child of pEngine named like the entry's settings child, or
    // null (also for a null pEngine).
    static clXmlElement *SettingsOf(const clOutputKind &Kind, clXmlElement *pEngine);
    // Builds the output of the type on its child of pEngine; the bare
    // clMiniEngine (without settings) for a type no entry has. The caller
    // owns the result; a failing constructor leaks nothing and its failure
    // passes through.
    static clMiniEngine *Create(const clString &strType, clXmlElement *pEngine);
};
