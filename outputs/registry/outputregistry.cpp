// The output registry's table and its look-ups.
#include "outputs/registry/outputregistry.h"

#include <cstring>

#include "outputs/Win/ASIO/asiominiengine.h"
#include "outputs/net/netminiengine.h"
#include "outputs/wasapi/winminiengine8.h"

namespace {

// Each instantiation has the same signature, so one table can hold function pointers for unrelated
// constructors. If a constructor throws, the new expression frees the memory and lets the
// exception through.
template <typename Output> clMiniEngine *CreateOutput(clXmlElement *pSettings)
{
    return new Output(pSettings);
}

// Type names must stay unique, because Find returns the first match. "network" and "network6"
// differ only in name: both build clNetMiniEngine on the "network" child.
const clOutputKind kKinds[] = {
    {"wasapi", "wasapi", &CreateOutput<clWinMiniEngine8>},
    {"asio", "asio", &CreateOutput<clASIOMiniEngine>},
    {"network", "network", &CreateOutput<clNetMiniEngine>},
    {"network6", "network", &CreateOutput<clNetMiniEngine>},
};

} // namespace

const clOutputKind *clOutputRegistry::Kinds()
{
    return kKinds;
}

size_t clOutputRegistry::KindCount()
{
    return sizeof(kKinds) / sizeof(kKinds[0]);
}

const clOutputKind *clOutputRegistry::Find(const char *cpType)
{
    if (cpType == nullptr) return nullptr;
    for (const clOutputKind &Kind : kKinds) {
        if (std::strcmp(Kind.cpType, cpType) == 0) return &Kind;
    }
    return nullptr;
}

clXmlElement *clOutputRegistry::SettingsOf(const clOutputKind &Kind, clXmlElement *pEngine)
{
    // Stays null unless TryGetElement finds the child, so an output may be constructed with null
    // settings.
    clXmlElement *pChild = nullptr;
    if (pEngine != nullptr) pEngine->TryGetElement(&pChild, Kind.cpChild);
    return pChild;
}

clMiniEngine *clOutputRegistry::Create(const clString &strType, clXmlElement *pEngine)
{
    const clOutputKind *pKind = Find(strType.c_str());
    if (pKind == nullptr) return new clMiniEngine(nullptr);
    return pKind->pfnCreate(SettingsOf(*pKind, pEngine));
}
