// Ripvane reads the table of contents and the raw audio sectors of an audio
// CD for the player's CD source. The library keeps no state between calls;
// its exports arrive together with the CD source.
namespace {
[[maybe_unused]] constexpr int kRawSectorBytes = 2352;
} // namespace
