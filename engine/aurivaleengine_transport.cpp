// Transport selection and playback control: the source, play, pause, idle, the track moves,
// seeking, the stored choices and the playlist operations.
#include "engine/aurivaleengine.h"

#include "engine/engineerrors.h"

void clAurivaleEngine::SetFilter(int32_t)
{
    engine_fail("SetFilter", "not implemented");
}

void clAurivaleEngine::SetOversampling(int32_t)
{
    engine_fail("SetOversampling", "not implemented");
}

void clAurivaleEngine::SetDither(int32_t)
{
    engine_fail("SetDither", "not implemented");
}

void clAurivaleEngine::SetModulator(int32_t)
{
    engine_fail("SetModulator", "not implemented");
}

void clAurivaleEngine::SetConvolution(int32_t)
{
    engine_fail("SetConvolution", "not implemented");
}

bool clAurivaleEngine::SetTransport(int32_t, const clString &)
{
    engine_fail("SetTransport", "not implemented");
}

int32_t clAurivaleEngine::GetTransportType()
{
    engine_fail("GetTransportType", "not implemented");
}

clString clAurivaleEngine::GetTransportArg()
{
    engine_fail("GetTransportArg", "not implemented");
}

void clAurivaleEngine::SetDisplay(int32_t)
{
    engine_fail("SetDisplay", "not implemented");
}

void clAurivaleEngine::SetDisplayMode(int32_t)
{
    engine_fail("SetDisplayMode", "not implemented");
}

int32_t clAurivaleEngine::GetDisplay()
{
    engine_fail("GetDisplay", "not implemented");
}

void clAurivaleEngine::SetRepeat(int32_t)
{
    engine_fail("SetRepeat", "not implemented");
}

void clAurivaleEngine::SetRandom(bool)
{
    engine_fail("SetRandom", "not implemented");
}

void clAurivaleEngine::Play(int32_t, bool)
{
    engine_fail("Play", "not implemented");
}

void clAurivaleEngine::PlayLast()
{
    engine_fail("PlayLast", "not implemented");
}

void clAurivaleEngine::PlayTestSignal(int32_t)
{
    engine_fail("PlayTestSignal", "not implemented");
}

void clAurivaleEngine::Pause()
{
    engine_fail("Pause", "not implemented");
}

void clAurivaleEngine::Idle()
{
    engine_fail("Idle", "not implemented");
}

bool clAurivaleEngine::Next()
{
    engine_fail("Next", "not implemented");
}

bool clAurivaleEngine::Prev()
{
    engine_fail("Prev", "not implemented");
}

void clAurivaleEngine::GoTo(uint32_t)
{
    engine_fail("GoTo", "not implemented");
}

void clAurivaleEngine::Forw()
{
    engine_fail("Forw", "not implemented");
}

void clAurivaleEngine::Back()
{
    engine_fail("Back", "not implemented");
}

void clAurivaleEngine::Seek(int32_t)
{
    engine_fail("Seek", "not implemented");
}

void clAurivaleEngine::Eject()
{
    engine_fail("Eject", "not implemented");
}

void clAurivaleEngine::GetPositionInfo(clPositionInfo &)
{
    engine_fail("GetPositionInfo", "not implemented");
}

clString clAurivaleEngine::GetPositionText()
{
    engine_fail("GetPositionText", "not implemented");
}

uint32_t clAurivaleEngine::GetOffload()
{
    engine_fail("GetOffload", "not implemented");
}

bool clAurivaleEngine::IsPlaylist()
{
    engine_fail("IsPlaylist", "not implemented");
}

bool clAurivaleEngine::PlaylistLoad(const clString &)
{
    engine_fail("PlaylistLoad", "not implemented");
}

bool clAurivaleEngine::PlaylistAddDirectory(const clString &)
{
    engine_fail("PlaylistAddDirectory", "not implemented");
}

bool clAurivaleEngine::PlaylistAddFile(const clString &)
{
    engine_fail("PlaylistAddFile", "not implemented");
}

bool clAurivaleEngine::PlaylistAddURI(const clString &, bool)
{
    engine_fail("PlaylistAddURI", "not implemented");
}

bool clAurivaleEngine::PlaylistRemove(int32_t)
{
    engine_fail("PlaylistRemove", "not implemented");
}

bool clAurivaleEngine::PlaylistMoveUp(int32_t)
{
    engine_fail("PlaylistMoveUp", "not implemented");
}

bool clAurivaleEngine::PlaylistMoveDown(int32_t)
{
    engine_fail("PlaylistMoveDown", "not implemented");
}

void clAurivaleEngine::PlaylistClear()
{
    engine_fail("PlaylistClear", "not implemented");
}

bool clAurivaleEngine::PlaylistIsEmpty()
{
    engine_fail("PlaylistIsEmpty", "not implemented");
}

bool clAurivaleEngine::PlaylistSave(const clString &)
{
    engine_fail("PlaylistSave", "not implemented");
}

clAudioTransport *clAurivaleEngine::GetTransport()
{
    engine_fail("GetTransport", "not implemented");
}

clPlaylist *clAurivaleEngine::GetPlaylist()
{
    return &PlaylistTransport;
}

bool clAurivaleEngine::IsReady()
{
    engine_fail("IsReady", "not implemented");
}

void clAurivaleEngine::PlayNL(int32_t, bool)
{
    engine_fail("PlayNL", "not implemented");
}

bool clAurivaleEngine::NextNL()
{
    engine_fail("NextNL", "not implemented");
}

void clAurivaleEngine::ResetBuffers()
{
    engine_fail("ResetBuffers", "not implemented");
}
