#pragma once
// Writes disc images for the CD-reading tests in the format the CD-ROM
// layer reads (platform/cdrom/cdrom.h): the header, a table of contents,
// a fault table and raw sectors whose bytes name their sector.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cdrom/cdrom.h"

struct CdImageTrack {
    uint8_t ucNumber;
    uint8_t ucControl; // bit 0 pre-emphasis, bit 2 data
    uint8_t ucMinutes, ucSeconds, ucFrames;
};

struct CdImageFault {
    uint32_t uFirst, uLast;
    uint32_t uKind; // 0 fail, 1 short by uBytes
    uint32_t uBytes;
    uint32_t uAttempts; // 0: always
};

class CdImage {
public:
    // Tracks in order, then the lead-out address (minutes, seconds, frames).
    CdImage(uint8_t ucFirst, uint8_t ucLast, const std::vector<CdImageTrack> &vecTracks,
            uint8_t ucOutM, uint8_t ucOutS, uint8_t ucOutF)
    {
        std::memset(&Toc, 0, sizeof(Toc));
        const uint32_t uLength = 2 + 8 * uint32_t(vecTracks.size() + 1);
        Toc.Length[0] = uint8_t(uLength >> 8);
        Toc.Length[1] = uint8_t(uLength);
        Toc.FirstTrack = ucFirst;
        Toc.LastTrack = ucLast;
        size_t k = 0;
        for (; k < vecTracks.size(); k++)
            Set(Toc.TrackData[k], vecTracks[k].ucNumber, vecTracks[k].ucControl,
                vecTracks[k].ucMinutes, vecTracks[k].ucSeconds, vecTracks[k].ucFrames);
        Set(Toc.TrackData[k], 0xAA, 0, ucOutM, ucOutS, ucOutF);
    }

    // The byte at offset i of sector s.
    static uint8_t SectorByte(uint32_t s, uint32_t i) { return uint8_t(s * 7 + i * 13 + (s >> 8)); }

    // Writes the image with uSectors sectors from LBA 0 (cut short by
    // uTruncate bytes when given).
    void Write(const std::string &strPath, uint32_t uSectors,
               const std::vector<CdImageFault> &vecFaults = {}, uint32_t uTruncate = 0) const
    {
        std::string strBytes("RIPVANE-IMAGE\0\0\1", 16);
        strBytes.append(reinterpret_cast<const char *>(&Toc), sizeof(Toc));
        Put32(strBytes, uint32_t(vecFaults.size()));
        for (const CdImageFault &fault : vecFaults) {
            Put32(strBytes, fault.uFirst);
            Put32(strBytes, fault.uLast);
            Put32(strBytes, fault.uKind);
            Put32(strBytes, fault.uBytes);
            Put32(strBytes, fault.uAttempts);
        }
        for (uint32_t s = 0; s < uSectors; s++)
            for (uint32_t i = 0; i < kCdromRawSectorBytes; i++)
                strBytes.push_back(char(SectorByte(s, i)));
        strBytes.resize(strBytes.size() - std::min<size_t>(uTruncate, strBytes.size()));
        std::ofstream(strPath, std::ios::binary | std::ios::trunc)
            .write(strBytes.data(), std::streamsize(strBytes.size()));
    }

    CDROM_TOC Toc;

private:
    static void Set(TRACK_DATA &Entry, uint8_t ucNumber, uint8_t ucControl, uint8_t ucM,
                    uint8_t ucS, uint8_t ucF)
    {
        Entry.ucControlAdr = uint8_t(0x10 | (ucControl & 0x0F));
        Entry.TrackNumber = ucNumber;
        Entry.Address[1] = ucM;
        Entry.Address[2] = ucS;
        Entry.Address[3] = ucF;
    }
    static void Put32(std::string &strBytes, uint32_t uValue)
    {
        for (int b = 0; b < 4; b++)
            strBytes.push_back(char(uValue >> (8 * b)));
    }
};
