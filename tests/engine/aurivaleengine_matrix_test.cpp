// The channel matrix: the pipelines read from the settings (entries, log lines, bad values),
// what every output channel carries in the blocks, the pipelines' impulse responses (rates,
// unreadable files, the convolution's responses taking their place, Conv switched off), and
// a DSD source on SDM output through the multi-bit path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/audio_file_writer.h"
#include "tests/support/engine_harness.h"
#include "tests/support/error_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using Script = clScriptedTransport::clScript;
using Content = clScriptedTransport::Content;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// The engine element with a "matrix" child of these attributes and "pipeline" children.
struct clMatrixSettings {
    // The matrix element is filled first and attached last. pMatrix stays usable after that: tests
    // set attributes and add pipelines through it later, and the engine reads them at the next
    // set-up.
    clMatrixSettings(const Attributes &vecMatrix, const std::vector<Attributes> &vecPipelines)
        : Engine("engine")
    {
        pMatrix = new clXmlElement("matrix");
        for (const auto &A : vecMatrix)
            pMatrix->SetAttribute(A.first.c_str(), A.second.c_str());
        for (const Attributes &vecPipeline : vecPipelines)
            AddPipeline(vecPipeline);
        Engine.AddElement(pMatrix);
    }
    // Pipelines are read in the order they are added, and that order matters when two of them name
    // the same channel, because the later one changes the entry the earlier one left.
    void AddPipeline(const Attributes &vecPipeline)
    {
        clXmlElement *pPipeline = new clXmlElement("pipeline");
        for (const auto &A : vecPipeline)
            pPipeline->SetAttribute(A.first.c_str(), A.second.c_str());
        pMatrix->AddElement(pPipeline);
    }
    clXmlElement Engine;
    clXmlElement *pMatrix;
};

// A 16-bit ramp of uChannels channels at 44.1 kHz: exact values per channel and frame.
Script Ramp(uint32_t uChannels = 2)
{
    // Ten seconds make 441000 frames, about 93 blocks of 4704. The tests here take at most four,
    // so none of them meets the end of the source.
    Script S;
    S.uChannels = uChannels;
    S.uLength = 44100 * 10;
    return S;
}

// Dividing a 16-bit value by 32768, a power of two, is exact in a double. That is why tests may
// compare an unscaled channel with EXPECT_EQ instead of a tolerance.
double RampAt(uint64_t k, uint32_t c)
{
    return clScriptedTransport::RampValue(k, c) / 32768.0;
}

// An engine with uOut output channels on the settings, the chain of filter 0 at 44.1 kHz.
struct clMatrixChain {
    // The source, filter and dither are chosen here, but the set-up is left to SetUp(). A test can
    // therefore start a LogCapture, or wrap the call in ErrorText, before the settings are read.
    // Dither is off so that silence comes out as exact zeros.
    clMatrixChain(clXmlElement *pSettings, uint32_t uOut, const Script &S = Ramp())
        : Engine(uOut, 24, pSettings)
    {
        Engine.UseSource(S);
        Engine.lFilter = 0;
        Engine.lDither = 0;
    }
    // The output rate equals the source rate of Ramp(), so output frame k corresponds to source
    // frame k.
    void SetUp() { Engine.SetUp(44100); }
    clEngineHarness Engine;
};

// A mono 64-bit float WAV file of these samples.
std::string IRFile(const std::vector<double> &vecSamples, uint32_t uRate)
{
    using namespace audiofile;
    stWavSpec Spec;
    Spec.uChannels = 1;
    Spec.uRate = uRate;
    // With 64-bit float samples a tap such as 0.125 or -0.25 reaches the engine without
    // quantisation, so the expected output needs no allowance for a rounded coefficient.
    Spec.uContainerBits = 64;
    Spec.uValidBits = 64;
    Spec.bFloat = true;
    std::string strData;
    for (double d : vecSamples) {
        uint64_t uBits;
        // Copies the bit pattern of the double, not its numeric value. PutLE then writes those
        // eight bytes with the lowest first, as a WAV file stores them.
        std::memcpy(&uBits, &d, 8);
        PutLE(strData, uBits, 8);
    }
    // The RIFF size counts everything after the size field itself, so the body is assembled from
    // "WAVE" onwards first and its length is written in front of it.
    const std::string strBody = "WAVE" + Chunk("fmt ", FormatChunk(Spec)) + Chunk("data", strData);
    std::string strFile = "RIFF";
    PutLE(strFile, strBody.size(), 4);
    return strFile + strBody;
}

// The constructed entries pass every channel straight through. Enabling the matrix without a
// pipeline must not leave that routing in place, so both the entries and the resulting samples are
// checked.
TEST(Matrix, EnabledWithoutPipelinesZeroesEveryEntryAndSilencesEveryOutput)
{
    clMatrixSettings Settings({{"enabled", "1"}}, {});
    clMatrixChain Chain(&Settings.Engine, 2);
    // The capture has to exist before SetUp(), since the lines looked for are written during the
    // set-up.
    LogCapture Log;
    Chain.SetUp();
    ASSERT_EQ(Chain.Engine.bMatrix, 1);
    EXPECT_TRUE(Log.Has(' ', "Matrix processing enabled"));
    EXPECT_EQ(Log.CountPrefix("Matrix pipeline"), 0u);
    // Entries are numbered 0 to 31. The later case with channel 32 is the first index outside that
    // range.
    for (uint32_t i = 0; i < 32; i++) {
        EXPECT_EQ(Chain.Engine.Matrix[i].lSource, 0) << i;
        EXPECT_EQ(Chain.Engine.Matrix[i].lMixdown, 0) << i;
        EXPECT_EQ(Chain.Engine.Matrix[i].dGain, 0.0) << i;
    }
    Chain.Engine.StartPool();
    for (int b = 0; b < 3; b++) {
        const uint64_t uFrames = Chain.Engine.NextBlock();
        ASSERT_GT(uFrames, 0u);
        for (uint64_t k = 0; k < uFrames * 2; k++)
            ASSERT_EQ(Chain.Engine.Interleaved()[k], 0) << k;
    }
}

// The pipeline here would put source 1 on output 0 if it were read. With "enabled" at 0 or absent
// it must have no effect and write no line.
TEST(Matrix, OffOrMissingLeavesTheChannelsAsTheyAre)
{
    // The cast gives both list elements the type const char *. A bare nullptr next to a string
    // literal would leave the loop without one common type to deduce.
    for (const char *cpEnabled : {"0", static_cast<const char *>(nullptr)}) {
        clMatrixSettings Settings({}, {{{"channel", "0"}, {"source", "1"}, {"gain", "0"}}});
        if (cpEnabled != nullptr) Settings.pMatrix->SetAttribute("enabled", cpEnabled);
        clMatrixChain Chain(&Settings.Engine, 2);
        LogCapture Log;
        Chain.SetUp();
        EXPECT_EQ(Chain.Engine.bMatrix, 0);
        EXPECT_EQ(Log.CountPrefix("Matrix"), 0u);
        EXPECT_EQ(Chain.Engine.Matrix[0].lSource, 0) << "the constructed entries stay";
        EXPECT_EQ(Chain.Engine.Matrix[0].dGain, 1.0);
        Chain.Engine.StartPool();
        ASSERT_GT(Chain.Engine.NextBlock(), 0u);
        // Had the matrix been on, output 1 would be silent, as no pipeline feeds it. Finding
        // source channel 1 there at unity gain shows that the block bypassed the matrix.
        EXPECT_EQ(Chain.Engine.Input(1)[5], RampAt(5, 1));
    }
}

// One output channel's expected content: the sum of gain x source channel.
using Mix = std::vector<std::pair<uint32_t, double>>;

TEST(Matrix, PipelinesBuildEveryOutputFromTheirSources)
{
    // Minus 6 dB as a factor is about 0.5012, not 0.5. The mono case therefore expects 0.5012
    // times left plus 0.5012 times right.
    const double dMinus6 = std::pow(10.0, -6.0 / 20.0);
    struct clCase {
        const char *cpName;
        uint32_t uOut;
        std::vector<Attributes> vecPipelines;
        std::vector<Mix> vecOutputs;       // per output channel
        std::vector<std::string> vecLog;   // every pipeline line, in order
        std::vector<uint32_t> vecInactive; // entries inactive in every block
    };
    // A log line reads "entry: source -> mixdown/gain in dB", so L0.5 appears as 20 log10(0.5) =
    // -6.0206. A source or mixdown above 31 falls back to the entry's own index, while a pipeline
    // whose channel is missing or above 31 is ignored. In the last case the third pipeline gives
    // only a gain: entry 3 keeps source 1 and mixdown 0, and its factor 2 is replaced by 0.25, not
    // added to.
    const std::vector<clCase> vecCases = {
        {"left-right swap",
         2,
         {{{"channel", "0"}, {"source", "1"}, {"mixdown", "0"}, {"gain", "0"}},
          {{"channel", "1"}, {"source", "0"}, {"mixdown", "1"}, {"gain", "0"}}},
         {{{1, 1.0}}, {{0, 1.0}}},
         {"Matrix pipeline 0: 1 -> 0/0", "Matrix pipeline 1: 0 -> 1/0"},
         {}},
        {"mono sum",
         1,
         {{{"channel", "0"}, {"source", "0"}, {"mixdown", "0"}, {"gain", "-6"}},
          {{"channel", "1"}, {"source", "1"}, {"mixdown", "0"}, {"gain", "-6"}}},
         {{{0, dMinus6}, {1, dMinus6}}},
         {"Matrix pipeline 0: 0 -> 0/-6", "Matrix pipeline 1: 1 -> 0/-6"},
         {}},
        {"linear gain",
         2,
         {{{"channel", "1"}, {"source", "0"}, {"mixdown", "1"}, {"gain", "L0.5"}}},
         {{}, {{0, 0.5}}},
         {"Matrix pipeline 1: 0 -> 1/-6.0206"},
         {}},
        {"channel 32 ignored",
         2,
         {{{"channel", "32"}, {"source", "1"}, {"mixdown", "1"}, {"gain", "0"}},
          {{"source", "1"}, {"mixdown", "1"}, {"gain", "0"}}},
         {{}, {}},
         {},
         {}},
        {"source 40 is the own index",
         2,
         {{{"channel", "1"}, {"source", "40"}, {"mixdown", "0"}, {"gain", "0"}}},
         {{{1, 1.0}}, {}},
         {"Matrix pipeline 1: 1 -> 0/0"},
         {}},
        {"mixdown 40 is the own index",
         2,
         {{{"channel", "1"}, {"source", "0"}, {"mixdown", "40"}, {"gain", "0"}}},
         {{}, {{0, 1.0}}},
         {"Matrix pipeline 1: 0 -> 1/0"},
         {}},
        {"source 5 of a stereo file",
         2,
         {{{"channel", "0"}, {"source", "5"}, {"mixdown", "0"}, {"gain", "0"}},
          {{"channel", "1"}, {"source", "1"}, {"mixdown", "1"}, {"gain", "0"}}},
         {{}, {{1, 1.0}}},
         {"Matrix pipeline 0: 5 -> 0/0", "Matrix pipeline 1: 1 -> 1/0"},
         {0}},
        {"mixdown 7 on two channels",
         2,
         {{{"channel", "0"}, {"source", "0"}, {"mixdown", "7"}, {"gain", "0"}}},
         {{}, {}},
         {"Matrix pipeline 0: 0 -> 7/0"},
         {}},
        {"one source into two outputs, a later pipeline changing the same entry",
         2,
         {{{"channel", "3"}, {"source", "1"}, {"mixdown", "0"}, {"gain", "L2"}},
          {{"channel", "4"}, {"source", "1"}, {"mixdown", "1"}, {"gain", "L1"}},
          {{"channel", "3"}, {"gain", "L0.25"}}},
         {{{1, 0.25}}, {{1, 1.0}}},
         {"Matrix pipeline 3: 1 -> 0/6.0206", "Matrix pipeline 4: 1 -> 1/0",
          "Matrix pipeline 3: 1 -> 0/-12.0412"},
         {}},
    };
    for (const clCase &Case : vecCases) {
        SCOPED_TRACE(Case.cpName);
        clMatrixSettings Settings({{"enabled", "1"}}, Case.vecPipelines);
        clMatrixChain Chain(&Settings.Engine, Case.uOut);
        LogCapture Log;
        Chain.SetUp();
        ASSERT_EQ(Chain.Engine.bMatrix, 1);
        std::vector<std::string> vecLines;
        // rfind with start position 0 matches only at the beginning of the text. Collecting the
        // lines and comparing whole vectors also catches a surplus, repeated or reordered line,
        // which a search for single lines would miss.
        for (const std::string &strText : Log.Texts())
            if (strText.rfind("Matrix pipeline", 0) == 0) vecLines.push_back(strText);
        EXPECT_EQ(vecLines, Case.vecLog);
        Chain.Engine.StartPool();
        // Source frame at which the current block starts. The ramp continues from block to block,
        // so the second block is compared from frame 4704 and the third from 9408.
        uint64_t uFirst = 0;
        for (int b = 0; b < 3; b++) {
            const uint64_t uFrames = Chain.Engine.NextBlock();
            // A block covers 8/75 of a second: 44100 / 75 * 8 = 4704 frames.
            ASSERT_EQ(uFrames, 4704u);
            for (uint32_t j = 0; j < Case.uOut; j++) {
                const double *dpOut = Chain.Engine.Input(j);
                for (uint64_t k = 0; k < uFrames; k++) {
                    // An output with an empty Mix adds no term and is expected to be silent. This
                    // covers outputs that no pipeline feeds and those whose pipeline has a source
                    // the file lacks.
                    double dWant = 0.0;
                    for (const auto &Term : Case.vecOutputs[j])
                        dWant += Term.second * RampAt(uFirst + k, Term.first);
                    // The tolerance leaves room for the rounding of a decibel gain and of the sum
                    // of two products. It lies far below one 16-bit step, which is about 3e-5.
                    ASSERT_NEAR(dpOut[k], dWant, 1e-15) << "output " << j << " frame " << k;
                }
            }
            for (uint32_t i : Case.vecInactive)
                EXPECT_EQ(Chain.Engine.Matrix[i].bActive, 0) << i;
            uFirst += uFrames;
        }
    }
}

// A leading L marks a linear factor; without it the number is in decibels. "0" therefore means
// unity gain, whereas "L0" means silence.
TEST(Matrix, GainsReadAsLinearOrDecibels)
{
    struct clCase {
        const char *cpGain;
        double dGain;
    };
    for (const clCase &Case : {clCase{"L0.5", 0.5}, clCase{"-6", 0.50118723362727224},
                               clCase{"0", 1.0}, clCase{"L0", 0.0}, clCase{"6.0206", 2.0}}) {
        clMatrixSettings Settings({{"enabled", "1"}}, {{{"channel", "2"}, {"gain", Case.cpGain}}});
        clMatrixChain Chain(&Settings.Engine, 2);
        Chain.SetUp();
        // 6.0206 dB is a rounded figure for a factor of two and gives about 2.00000002, hence the
        // tolerance.
        EXPECT_NEAR(Chain.Engine.Matrix[2].dGain, Case.dGain, 1e-5) << Case.cpGain;
        // Linear factors need no conversion, and -6 dB is listed with all its digits, so these
        // must match exactly.
        if (Case.cpGain[0] == 'L' || std::string(Case.cpGain) == "-6") {
            EXPECT_EQ(Chain.Engine.Matrix[2].dGain, Case.dGain) << Case.cpGain;
        }
    }
}

TEST(Matrix, BadValuesFailTheSetUpWithTheSettingsText)
{
    struct clCase {
        const char *cpWhere; // "enabled" or a pipeline attribute
        const char *cpValue;
        const char *cpText;
    };
    // The number has to fill the whole attribute. "-6 dB" fails because of the text behind the
    // number, "1.5" because an index is an integer, "-1" because it is unsigned, and "L" because
    // no factor follows the letter.
    const std::vector<clCase> vecCases = {
        {"enabled", "yes", "clString::ToInt(): not an integer"},
        {"channel", "one", "clString::ToUInt(): not an integer"},
        {"channel", "-1", "clString::ToUInt(): not an integer"},
        {"source", "1.5", "clString::ToUInt(): not an integer"},
        {"mixdown", "", "clString::ToUInt(): not an integer"},
        {"gain", "L", "clString::ToDouble(): not a double"},
        {"gain", "Lhalf", "clString::ToDouble(): not a double"},
        {"gain", "-6 dB", "clString::ToDouble(): not a double"},
    };
    for (const clCase &Case : vecCases) {
        SCOPED_TRACE(std::string(Case.cpWhere) + "=" + Case.cpValue);
        clMatrixSettings Settings({{"enabled", "1"}}, {});
        // The pipeline is valid apart from the value under test, so the error can only stem from
        // that value.
        Attributes vecPipeline = {{"channel", "0"}};
        // "enabled" belongs to the matrix element and replaces the "1" given above. A bad
        // "channel" replaces the valid one in the list, and the remaining attributes are appended
        // to it.
        if (std::string(Case.cpWhere) == "enabled")
            Settings.pMatrix->SetAttribute("enabled", Case.cpValue);
        else if (std::string(Case.cpWhere) == "channel")
            vecPipeline = {{"channel", Case.cpValue}};
        else
            vecPipeline.push_back({Case.cpWhere, Case.cpValue});
        Settings.AddPipeline(vecPipeline);
        clMatrixChain Chain(&Settings.Engine, 2);
        EXPECT_EQ(ErrorText([&] { Chain.SetUp(); }),
                  std::string("clAurivaleEngine::InitMatrix(): ") + Case.cpText);
        // The exception must not leave the matrix half switched on: the flag stays 0 after a
        // failed set-up.
        EXPECT_EQ(Chain.Engine.bMatrix, 0);
    }
}

class MatrixResponses : public ::testing::Test {
protected:
    // Returns the full path, ready to be used as a "process" or "wav" attribute.
    std::string Write(const std::string &strName, const std::string &strBytes)
    {
        const std::string strPath = Dir / strName;
        TempDir::WriteBytes(strPath, strBytes);
        return strPath;
    }
    // A one-tap response: a gain of dValue.
    std::string OneTap(const std::string &strName, double dValue, uint32_t uRate = 44100)
    {
        // The zeros after the first tap add nothing to the output. For dValue = -0.25 each output
        // sample is -0.25 times one input sample, apart from the delay of the filtering.
        return Write(strName, IRFile({dValue, 0.0, 0.0, 0.0}, uRate));
    }
    // The test framework builds a new fixture for each test, so files of the same name in two
    // tests don't meet.
    TempDir Dir;
};

// The first response has the rate of the chain and both files are readable. What fails the set-up
// is that the two pipelines disagree, at 44100 and 48000.
TEST_F(MatrixResponses, ResponsesAtTwoRatesFail)
{
    const std::string strA = OneTap("a.wav", 1.0, 44100);
    const std::string strB = OneTap("b.wav", 1.0, 48000);
    clMatrixSettings Settings({{"enabled", "1"}},
                              {{{"channel", "0"}, {"gain", "0"}, {"process", strA}},
                               {{"channel", "1"}, {"gain", "0"}, {"process", strB}}});
    clMatrixChain Chain(&Settings.Engine, 2);
    EXPECT_EQ(ErrorText([&] { Chain.SetUp(); }),
              "clAurivaleEngine::InitMatrix(): inconsistent impulse response sampling rates");
    EXPECT_EQ(Chain.Engine.bMatrix, 0);
}

// An unreadable response costs the pipeline its filter but not its routing. One file starts like a
// WAV file but holds no usable chunk, the other does not exist, and the set-up must get past both
// without throwing.
TEST_F(MatrixResponses, AllFilesUnreadableLeaveTheMatrixOnWithoutFilters)
{
    const std::string strBroken = Write("broken.wav", "RIFF....WAVEnothing");
    clMatrixSettings Settings(
        {{"enabled", "1"}},
        {{{"channel", "0"}, {"source", "1"}, {"gain", "0"}, {"process", strBroken}},
         {{"channel", "1"},
          {"source", "0"},
          {"mixdown", "1"},
          {"gain", "0"},
          {"process", (Dir / "missing.wav")}}});
    clMatrixChain Chain(&Settings.Engine, 2);
    LogCapture Log;
    Chain.SetUp();
    EXPECT_TRUE(Log.Has(' ', "No convolution in matrix"));
    EXPECT_EQ(Log.CountPrefix("Longest IR"), 0u);
    EXPECT_EQ(Chain.Engine.bMatrix, 1);
    for (uint32_t i = 0; i < 32; i++) {
        EXPECT_EQ(Chain.Engine.bImpulseLoaded[i], 0) << i;
        EXPECT_EQ(Chain.Engine.ConvFilter[i], nullptr) << i;
    }
    Chain.Engine.StartPool();
    ASSERT_GT(Chain.Engine.NextBlock(), 0u);
    // The swapped channels still arrive. Entry 0 has no "mixdown" and so adds into output 0, its
    // own index. Each output is one source at unity gain, which permits the exact comparison.
    EXPECT_EQ(Chain.Engine.Input(0)[7], RampAt(7, 1));
    EXPECT_EQ(Chain.Engine.Input(1)[7], RampAt(7, 0));
}

// Where the filtered output ch 0 follows the unfiltered ch 1 scaled by dScale: the lag.
int64_t LagOf(const std::vector<double> &vecFiltered, const std::vector<double> &vecPlain,
              double dScale)
{
    // Tries the delays from 0 upwards and returns the first at which 2000 consecutive frames
    // agree. The bound keeps k + lag inside the vectors, provided that vecFiltered is at least as
    // long as vecPlain.
    for (size_t lag = 0; lag + 2000 < vecPlain.size(); lag++) {
        bool bMatch = true;
        // Stops at the first frame that differs, so a wrong delay usually costs a few comparisons
        // instead of 2000.
        for (size_t k = 0; k < 2000 && bMatch; k++)
            bMatch = std::fabs(vecFiltered[k + lag] - dScale * vecPlain[k]) < 1e-9;
        if (bMatch) return static_cast<int64_t>(lag);
    }
    // Reached when no delay fits, and also when vecPlain holds 2000 frames or fewer.
    return -1;
}

TEST_F(MatrixResponses, PipelineFiltersFilterWithConvSwitchedOff)
{
    // Pipeline 0 through a response of gain -0.25, pipeline 1 the same source unfiltered.
    const std::string strIR = OneTap("quarter.wav", -0.25);
    // Both pipelines read source 0, and only the first has a response. Output 1 thus serves as the
    // undelayed reference for output 0 within the same run.
    clMatrixSettings Settings(
        {{"enabled", "1"}},
        {{{"channel", "0"}, {"source", "0"}, {"mixdown", "0"}, {"gain", "0"}, {"process", strIR}},
         {{"channel", "1"}, {"source", "0"}, {"mixdown", "1"}, {"gain", "0"}}});
    clMatrixChain Chain(&Settings.Engine, 2);
    LogCapture Log;
    Chain.SetUp();
    // The expected length is 1 although the file holds four samples, three of which are zero.
    EXPECT_TRUE(Log.Has(' ', "Longest IR: 1"));
    EXPECT_TRUE(Log.Has(' ', "Matrix processing enabled"));
    ASSERT_EQ(Chain.Engine.bImpulseLoaded[0], 1);
    EXPECT_EQ(Chain.Engine.bImpulseLoaded[1], 0);
    // This switch governs the convolution element. The response belongs to a pipeline and has to
    // go on working with the switch off, which the comparison below proves.
    EXPECT_FALSE(Chain.Engine.Conv(false));
    Chain.Engine.StartPool();
    std::vector<double> vecFiltered, vecPlain;
    // Four blocks give 18816 frames. LagOf can then try delays up to 16815, well beyond the 8192
    // accepted below.
    for (int b = 0; b < 4; b++) {
        const uint64_t uFrames = Chain.Engine.NextBlock();
        ASSERT_EQ(uFrames, 4704u);
        vecFiltered.insert(vecFiltered.end(), Chain.Engine.Input(0),
                           Chain.Engine.Input(0) + uFrames);
        vecPlain.insert(vecPlain.end(), Chain.Engine.Input(1), Chain.Engine.Input(1) + uFrames);
    }
    // Shows that the reference starts without a delay, so the lag found next is that of the
    // filtered path alone.
    EXPECT_EQ(vecPlain[100], RampAt(100, 0));
    const int64_t llLag = LagOf(vecFiltered, vecPlain, -0.25);
    EXPECT_GE(llLag, 0) << "the pipeline's response was not applied";
    EXPECT_LT(llLag, 8192);
}

TEST_F(MatrixResponses, WithConvolutionThePipelinesUseItsResponsesAndKeepTheirEntries)
{
    // The two gains differ so that the output level tells which file was used: a match at 0.5
    // rules out the 0.125 of the "process" file.
    const std::string strConv = OneTap("conv.wav", 0.5);
    const std::string strProcess = OneTap("process.wav", 0.125);
    clMatrixSettings Settings({{"enabled", "1"}},
                              {{{"channel", "0"}, {"source", "1"}, {"process", strProcess}},
                               {{"channel", "1"}, {"mixdown", "0"}, {"process", strProcess}}});
    clXmlElement *pConv = new clXmlElement("convolution");
    pConv->SetAttribute("enabled", "1");
    for (const char *cpChannel : {"0", "1"}) {
        clXmlElement *pImpulse = new clXmlElement("impulse");
        pImpulse->SetAttribute("channel", cpChannel);
        pImpulse->SetAttribute("wav", strConv.c_str());
        pConv->AddElement(pImpulse);
    }
    // Has to happen before the set-up, which reads the convolution and the matrix from the same
    // engine element.
    Settings.Engine.AddElement(pConv);
    clMatrixChain Chain(&Settings.Engine, 2);
    LogCapture Log;
    Chain.SetUp();
    ASSERT_EQ(Chain.Engine.bConvolutionReady, 1);
    ASSERT_EQ(Chain.Engine.bMatrix, 1);
    // The "process" files are never opened: every response line names the convolution's.
    for (const std::string &strText : Log.Texts())
        EXPECT_EQ(strText.find("process.wav"), std::string::npos) << strText;
    EXPECT_EQ(Log.CountPrefix("Longest IR"), 1u) << "only the convolution's";
    // The entries start from the constructed {i, i, 1.0}: the fields a pipeline lacks stay.
    EXPECT_EQ(Chain.Engine.Matrix[0].lSource, 1);
    EXPECT_EQ(Chain.Engine.Matrix[0].lMixdown, 0);
    EXPECT_EQ(Chain.Engine.Matrix[0].dGain, 1.0);
    EXPECT_EQ(Chain.Engine.Matrix[1].lSource, 1);
    EXPECT_EQ(Chain.Engine.Matrix[1].lMixdown, 0);
    // A second set-up keeps the values of the first where the pipeline is silent.
    clXmlElement *pFirst = Settings.pMatrix->listElements.front();
    pFirst->mapAttributes.erase(clString("source"));
    pFirst->SetAttribute("mixdown", "1");
    // Reads the changed settings again on the same engine. Pipeline 0 now has a mixdown but no
    // source.
    Chain.SetUp();
    // Source 1 is the value the first set-up stored. A return to the constructed entry would give
    // 0 here, the entry's own index.
    EXPECT_EQ(Chain.Engine.Matrix[0].lSource, 1);
    EXPECT_EQ(Chain.Engine.Matrix[0].lMixdown, 1);

    // Pipeline i through channel i's response (0.5), not the "process" one (0.125): channel 1
    // receives pipeline 0 (source 1) alone, channel 0 pipeline 1 (source 1).
    Chain.Engine.Conv(true);
    Chain.Engine.StartPool();
    std::vector<double> vecOut;
    std::vector<double> vecSource;
    uint64_t uFirst = 0;
    for (int b = 0; b < 4; b++) {
        const uint64_t uFrames = Chain.Engine.NextBlock();
        ASSERT_EQ(uFrames, 4704u);
        vecOut.insert(vecOut.end(), Chain.Engine.Input(1), Chain.Engine.Input(1) + uFrames);
        // The reference is computed from the ramp instead of being taken from the other output,
        // because output 0 passes through a response as well.
        for (uint64_t k = 0; k < uFrames; k++)
            vecSource.push_back(RampAt(uFirst + k, 1));
        uFirst += uFrames;
    }
    EXPECT_GE(LagOf(vecOut, vecSource, 0.5), 0);
}

// The harness with the DSD converters in reach.
class clDSDHarness : public clEngineHarness {
public:
    using clAurivaleEngine::DSD;
    using clEngineHarness::clEngineHarness;
};

TEST(MatrixSDM, ADSDSourceTakesTheMultiBitPathThroughTheConvertersForSDM)
{
    clMatrixSettings Settings(
        {{"enabled", "1"}}, {{{"channel", "0"}, {"source", "1"}, {"mixdown", "0"}, {"gain", "0"}},
                             {{"channel", "1"}, {"source", "0"}, {"mixdown", "3"}, {"gain", "0"}}});
    Script S;
    S.uRate = 2822400;
    S.uChannels = 2;
    S.uSampleSize = 1;
    S.uBits = 1;
    S.bDSD = true;
    S.eContent = Content::DSDPattern;
    S.uLength = 2822400 * 2;
    clDSDHarness Engine(2, 24, &Settings.Engine);
    // The sink's SDM ability and rates are scripted before the set-up, which chooses the output
    // for them.
    Engine.Sink().bHasSDMScripted = true;
    Engine.Sink().vecRatesSDM = {2822400, 5644800, 11289600};
    Engine.UseSource(S);
    // Direct SDM output is requested, yet the active matrix has to mix samples. One-bit data can't
    // be scaled and summed as it stands, so FullSDM() must be false in spite of this flag.
    Engine.bDirectSDM = 1;
    Engine.SetUp(2822400, true);
    ASSERT_EQ(Engine.bMatrix, 1);
    EXPECT_FALSE(Engine.FullSDM());
    EXPECT_FALSE(Engine.DSD[0].IsDecimating()) << "the converters prepared for SDM output";
    Engine.StartPool();
    Engine.ReadBlock();
    // Starts out true so that the call itself has to clear it. A call that left the variable alone
    // would fail the check.
    bool bDirect = true;
    const uint64_t uBytes = Engine.PrepareBlockSDM(2, 1, false, 1, true, 0, &bDirect);
    EXPECT_FALSE(bDirect);
    EXPECT_EQ(Engine.bSDM2SDM, 0);
    ASSERT_GT(uBytes, 0u);
    // The converters' multi-bit output at the one-bit rate, mixed: channel 0 carries source
    // channel 1, channel 1 nothing (its pipeline adds into channel 3 of two).
    EXPECT_EQ(Engine.sizeFrames, uint64_t{4096} * 8 * 8);
    // The converted pattern has no simple sample values to compare with, so channel 0 only has to
    // carry energy, while channel 1 must be exactly zero.
    double dPower0 = 0.0;
    for (uint64_t k = 0; k < Engine.sizeFrames; k++) {
        dPower0 += Engine.Input(0)[k] * Engine.Input(0)[k];
        ASSERT_EQ(Engine.Input(1)[k], 0.0) << k;
    }
    EXPECT_GT(dPower0, 0.0);
    EXPECT_EQ(Engine.Matrix[0].bActive, 1);
    // A mixdown beyond the outputs leaves the entry active, though its sum goes nowhere. This
    // differs from a source the file lacks, where the entry is inactive.
    EXPECT_EQ(Engine.Matrix[1].bActive, 1);
}

} // namespace
