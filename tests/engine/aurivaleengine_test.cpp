// The engine object: construction, Initialize, the accessors and the output's creation.
#include <gtest/gtest.h>

#include <memory>

#include "engine/aurivaleengine.h"
#include "tests/support/scripted_transport.h"
#include "tests/support/test_sink.h"

TEST(AurivaleEngine, ConstructsWithoutThreadOrOutput)
{
    clXmlElement Settings("engine");
    std::unique_ptr<clAurivaleEngine> pEngine(new clAurivaleEngine(&Settings));
    EXPECT_EQ(pEngine->GetState(), STATE_STOPPED);
    EXPECT_FALSE(pEngine->GetAutoSDM());
    EXPECT_EQ(pEngine->GetRepeat(), 0);
    EXPECT_FALSE(pEngine->GetRandom());
    EXPECT_FALSE(pEngine->GetConv());
    EXPECT_FALSE(pEngine->IsConvolutionEnabled());
    clTestSink Sink;
    clScriptedTransport Source;
    EXPECT_TRUE(Source.Open("x"));
}
