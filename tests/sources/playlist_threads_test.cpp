// Threading test of the playlist: one thread reads the entries while another
// adds, plays, moves over queued entries and clears, for a bounded time. Run
// under ThreadSanitizer too; the entries are WAV files only, so no library
// without instrumentation lies on the path.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "sources/playlist.h"
#include "tests/support/audio_file_writer.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(PlaylistThreads, ReadsWhileAnotherThreadEditsAndPlays)
{
    TempDir Dir;
    audiofile::stWavSpec Spec;
    Spec.uFrames = 2000;
    std::vector<std::string> vecFiles;
    for (int i = 0; i < 4; i++) {
        vecFiles.push_back(Dir / ("t" + std::to_string(i) + ".wav"));
        TempDir::WriteBytes(vecFiles.back(), audiofile::WavFile(Spec));
    }
    clPlaylist List;
    std::atomic<bool> bStop{false};
    std::atomic<long> lReads{0};
    std::thread Reader([&] {
        while (!bStop.load()) {
            const uint32_t uLast = List.GetLastTrack();
            for (uint32_t n = 1; n <= uLast; n++) {
                try {
                    const char *cpName = List.GetTrackName(n);
                    if (cpName != nullptr) lReads += cpName[0] != '\0';
                    List.GetTrackLength(n);
                    List.GetTrackFileName(n);
                    List.GetTrackPicture(n);
                } catch (const clXTransport &) {
                    // The list shrank between the count and the read.
                }
            }
            List.IsEmpty();
            List.GetTrack();
            List.IsTrackQueued();
        }
    });
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    std::vector<int32_t> vecBlock(8 * 2 * 588);
    int iRounds = 0;
    while (std::chrono::steady_clock::now() < tEnd && iRounds < 200) {
        for (size_t i = 0; i < vecFiles.size(); i++)
            EXPECT_TRUE(List.AddURI(vecFiles[i].c_str(), i % 2 == 0));
        List.Read(vecBlock.data(), 8);
        while (List.Next())
            List.Read(vecBlock.data(), 8);
        List.RemovePlayed();
        if (iRounds % 2) List.Clear();
        iRounds++;
    }
    bStop = true;
    Reader.join();
    EXPECT_GT(iRounds, 0);
}

} // namespace
