#pragma once
// A small music tree for the library dialog's tests, written by the tests'
// own FLAC and WAV writers: an album folder with a cover image, a mixed WAV
// and FLAC folder, a Wave64-only folder, playlists, an image-only folder with
// a music subfolder and a link back to the root.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/audio_file_writer.h"
#include "tests/support/flac_writer.h"
#include "tests/support/temp_dir.h"

struct LibraryFixture {
    TempDir Dir;
    const std::string strRoot;

    LibraryFixture() : strRoot(Dir / "Music")
    {
        for (const char *cpFolder :
             {"", "/Art", "/Art/Alb", "/Mix", "/W64", "/Lists", "/Img", "/Img/Sub"})
            ::mkdir((strRoot + cpFolder).c_str(), 0755);
        Flac("Art/Alb/01.flac", {"ARTIST=Artist One", "ALBUM=First Album", "TITLE=Song One",
                                 "TRACKNUMBER=1", "GENRE=Rock"});
        Flac("Art/Alb/02.FLAC", {"ARTIST=Artist One", "ALBUM=First Album", "TITLE=Song Two",
                                 "TRACKNUMBER=2", "GENRE=Rock"});
        TempDir::WriteBytes(Path("Art/Alb/Cover.JPG"), "\xFF\xD8\xFF\xE0 not much of a JPEG");
        Wav("Mix/B.wav",
            audiofile::ID3Tag({{"TPE1", "Mixer"}, {"TALB", "Mixed"}, {"TIT2", "Bee"}}));
        Flac("Mix/a.flac", {"ARTIST=Other", "ALBUM=Other"});
        audiofile::stWavSpec Spec;
        Spec.uFrames = 441;
        TempDir::WriteBytes(Path("W64/x.w64"), "riff" + audiofile::WavFile(Spec));
        for (const char *cpList :
             {"Lists/list.M3U", "Lists/mix.m3u8", "Lists/radio.pls", "Lists/x.cue"})
            TempDir::WriteBytes(Path(cpList), "#EXTM3U\n");
        TempDir::WriteBytes(Path("Img/folder.png"), "\x89PNG not much of a PNG");
        Wav("Img/Sub/a.wav", audiofile::ID3Tag({{"TPE1", "Subartist"}, {"TALB", "Subalbum"}}));
        ::symlink(strRoot.c_str(), Path("Loop").c_str());
    }

    std::string Path(const std::string &strName) const { return strRoot + "/" + strName; }

    void Flac(const std::string &strName, std::vector<std::string> vecComments) const
    {
        stFlacSpec Spec;
        Spec.uFrames = 4410;
        Spec.vecComments = std::move(vecComments);
        WriteFlacFile(Path(strName), Spec);
    }
    void Wav(const std::string &strName, const std::string &strID3) const
    {
        audiofile::stWavSpec Spec;
        Spec.uFrames = 4410;
        Spec.strID3 = strID3;
        TempDir::WriteBytes(Path(strName), audiofile::WavFile(Spec));
    }
};
