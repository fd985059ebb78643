// The failure helpers: the text of the failure being handled, for the standard family and
// for anything else, and its log line with the mark and the prefix.
#include "foundation/failure.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "foundation/exception.h"
#include "tests/support/log_capture.h"

namespace {

struct clNotStandard {};

// The text CurrentFailureText gives while fnThrow's failure is handled.
template <typename Throw> std::string TextWhileHandling(Throw fnThrow)
{
    try {
        fnThrow();
    } catch (...) {
        return CurrentFailureText();
    }
    return "nothing thrown";
}

TEST(Failure, TextOfTheFailureBeingHandled)
{
    EXPECT_EQ(TextWhileHandling([] { throw clXXml("clXmlElement::GetElement(): no engine"); }),
              "clXmlElement::GetElement(): no engine");
    EXPECT_EQ(TextWhileHandling([] { throw std::range_error("out of range"); }), "out of range");
    EXPECT_EQ(TextWhileHandling([] { throw std::bad_alloc(); }), std::bad_alloc().what());
    EXPECT_EQ(TextWhileHandling([] { throw clNotStandard(); }), "unknown exception");
    EXPECT_EQ(TextWhileHandling([] { throw 7; }), "unknown exception");
}

TEST(Failure, TextOfAGivenFailure)
{
    const std::runtime_error Failure("clReadWAV::Open(): no data chunk");
    EXPECT_STREQ(FailureText(&Failure), "clReadWAV::Open(): no data chunk");
    EXPECT_STREQ(FailureText(nullptr), "unknown exception");
}

TEST(Failure, LogLinesCarryTheMarkThePrefixAndTheText)
{
    LogCapture Log;
    const std::runtime_error Failure("bad header");
    LogFailure('#', "clReadDSD::Open(): ", &Failure);
    LogFailure('!', "clReadDSD::Open(): ", nullptr);
    try {
        throw clNotStandard();
    } catch (...) {
        LogCurrentFailure('!', "clAurivaleEngine::Execute(): ");
    }
    try {
        throw std::logic_error("stopped");
    } catch (...) {
        LogCurrentFailure('#', "clAurivaleEngine::Execute(): ");
    }
    const std::vector<LogCapture::Line> Lines = Log.Lines();
    ASSERT_EQ(Lines.size(), 4u);
    EXPECT_EQ(Lines[0].cMark, '#');
    EXPECT_EQ(Lines[0].strText, "clReadDSD::Open(): bad header");
    EXPECT_EQ(Lines[1].cMark, '!');
    EXPECT_EQ(Lines[1].strText, "clReadDSD::Open(): unknown exception");
    EXPECT_EQ(Lines[2].cMark, '!');
    EXPECT_EQ(Lines[2].strText, "clAurivaleEngine::Execute(): unknown exception");
    EXPECT_EQ(Lines[3].cMark, '#');
    EXPECT_EQ(Lines[3].strText, "clAurivaleEngine::Execute(): stopped");
}

TEST(Failure, GuardedRunsTheBodyAndStopsWhatItThrows)
{
    LogCapture Log;
    int iRuns = 0;
    EXPECT_TRUE(Guarded('!', "clMainWindow::pathsTriggered(): ", [&] { iRuns++; }));
    EXPECT_FALSE(Guarded('!', "clMainWindow::pathsTriggered(): ", [&] {
        iRuns++;
        throw clXFileIO("clFileIO::Open(): open()");
    }));
    EXPECT_FALSE(Guarded('#', "clMainWindow::dsdiffTriggered(): ", [] { throw clNotStandard(); }));
    EXPECT_EQ(iRuns, 2);
    const std::vector<LogCapture::Line> Lines = Log.Lines();
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[0].cMark, '!');
    EXPECT_EQ(Lines[0].strText, "clMainWindow::pathsTriggered(): clFileIO::Open(): open()");
    EXPECT_EQ(Lines[1].cMark, '#');
    EXPECT_EQ(Lines[1].strText, "clMainWindow::dsdiffTriggered(): unknown exception");
}

} // namespace
