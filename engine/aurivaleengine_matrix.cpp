// The channel matrix's set-up.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"

void clAurivaleEngine::InitMatrix()
{
    // Does nothing until the matrix set-up is built.
}
