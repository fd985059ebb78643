#pragma once
// Writes FLAC and Ogg FLAC test files with libFLAC's encoder: a chosen
// format, a deterministic signal that uses the full sample range, Vorbis
// comments given as raw bytes and PICTURE blocks. Returns the interleaved
// samples written so a test can compare decoded values with them.
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

struct stFlacPicture {
    FLAC__StreamMetadata_Picture_Type Type;
    std::string strMime;
    std::string strData;
};

struct stFlacSpec {
    uint32_t uChannels = 2;
    uint32_t uBits = 16;
    uint32_t uRate = 44100;
    uint32_t uBlockSize = 4096;
    uint64_t uFrames = 44100;
    bool bOgg = false;
    // Written into STREAMINFO; false leaves the total unknown (0).
    bool bTotalKnown = true;
    std::vector<std::string> vecComments; // raw entries, "NAME=value"
    std::vector<stFlacPicture> vecPictures;
    // Sample k of channel c at uBits bits; empty gives FlacTestSample's signal.
    std::function<int32_t(uint64_t k, uint32_t c)> SampleAt = nullptr;
};

// Sample k of channel c: a full-range pseudo-random value, different per
// channel, never 0 (so a silent channel is told apart).
inline int32_t FlacTestSample(const stFlacSpec &Spec, uint64_t k, uint32_t c)
{
    uint64_t x = (k + 1) * 0x9E3779B97F4A7C15ull ^ (uint64_t(c) + 1) * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const int64_t llRange = int64_t(1) << (Spec.uBits - 1);
    int64_t v = static_cast<int64_t>(x % uint64_t(2 * llRange)) - llRange;
    if (v == 0) v = 1;
    return static_cast<int32_t>(v);
}

inline std::vector<int32_t> WriteFlacFile(const std::string &strPath, const stFlacSpec &Spec)
{
    std::vector<int32_t> vecSamples(Spec.uFrames * Spec.uChannels);
    for (uint64_t k = 0; k < Spec.uFrames; k++)
        for (uint32_t c = 0; c < Spec.uChannels; c++)
            vecSamples[k * Spec.uChannels + c] =
                Spec.SampleAt ? Spec.SampleAt(k, c) : FlacTestSample(Spec, k, c);

    std::vector<FLAC__StreamMetadata *> vecMeta;
    if (!Spec.vecComments.empty()) {
        FLAC__StreamMetadata *pComments =
            FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        for (const std::string &strEntry : Spec.vecComments) {
            FLAC__StreamMetadata_VorbisComment_Entry Entry;
            Entry.length = static_cast<FLAC__uint32>(strEntry.size());
            Entry.entry = reinterpret_cast<FLAC__byte *>(const_cast<char *>(strEntry.data()));
            FLAC__metadata_object_vorbiscomment_append_comment(pComments, Entry, true);
        }
        vecMeta.push_back(pComments);
    }
    for (const stFlacPicture &Picture : Spec.vecPictures) {
        FLAC__StreamMetadata *pPicture = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
        pPicture->data.picture.type = Picture.Type;
        FLAC__metadata_object_picture_set_mime_type(
            pPicture, const_cast<char *>(Picture.strMime.c_str()), true);
        FLAC__metadata_object_picture_set_data(
            pPicture, reinterpret_cast<FLAC__byte *>(const_cast<char *>(Picture.strData.data())),
            static_cast<FLAC__uint32>(Picture.strData.size()), true);
        vecMeta.push_back(pPicture);
    }

    FLAC__StreamEncoder *pEncoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(pEncoder, Spec.uChannels);
    FLAC__stream_encoder_set_bits_per_sample(pEncoder, Spec.uBits);
    FLAC__stream_encoder_set_sample_rate(pEncoder, Spec.uRate);
    FLAC__stream_encoder_set_blocksize(pEncoder, Spec.uBlockSize);
    FLAC__stream_encoder_set_compression_level(pEncoder, 2);
    FLAC__stream_encoder_set_streamable_subset(pEncoder, false);
    if (Spec.bTotalKnown) FLAC__stream_encoder_set_total_samples_estimate(pEncoder, Spec.uFrames);
    if (!vecMeta.empty())
        FLAC__stream_encoder_set_metadata(pEncoder, vecMeta.data(),
                                          static_cast<uint32_t>(vecMeta.size()));
    const FLAC__StreamEncoderInitStatus Status =
        Spec.bOgg ? FLAC__stream_encoder_init_ogg_file(pEncoder, strPath.c_str(), nullptr, nullptr)
                  : FLAC__stream_encoder_init_file(pEncoder, strPath.c_str(), nullptr, nullptr);
    bool bOk = Status == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    // In pieces, so the encoder's blocks do not line up with the calls.
    for (uint64_t k = 0; bOk && k < Spec.uFrames; k += 1000) {
        const uint64_t n = std::min<uint64_t>(1000, Spec.uFrames - k);
        bOk = FLAC__stream_encoder_process_interleaved(
            pEncoder, vecSamples.data() + k * Spec.uChannels, static_cast<uint32_t>(n));
    }
    bOk = FLAC__stream_encoder_finish(pEncoder) && bOk;
    FLAC__stream_encoder_delete(pEncoder);
    for (FLAC__StreamMetadata *pMeta : vecMeta)
        FLAC__metadata_object_delete(pMeta);
    if (!bOk) throw std::runtime_error("WriteFlacFile(): encoding failed: " + strPath);
    if (!Spec.bTotalKnown) {
        // The encoder writes the total back into STREAMINFO when it finishes:
        // clear its 36 bits (the low nibble of byte 21 and bytes 22 to 25 of
        // a native file) to make a stream of unknown length.
        FILE *pFile = std::fopen(strPath.c_str(), "r+b");
        unsigned char aInfo[8];
        std::fseek(pFile, 8 + 13, SEEK_SET);
        std::fread(aInfo, 1, 5, pFile);
        aInfo[0] &= 0xF0;
        aInfo[1] = aInfo[2] = aInfo[3] = aInfo[4] = 0;
        std::fseek(pFile, 8 + 13, SEEK_SET);
        std::fwrite(aInfo, 1, 5, pFile);
        std::fclose(pFile);
    }
    return vecSamples;
}
