// The failure helpers: the text of the failure being handled, for the standard family and
// for anything else, and its log line with the mark and the prefix.
#include "foundation/failure.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "tests/support/log_capture.h"

namespace {

// Has no base class, so a handler for std::exception cannot match it and the fallback text must be
// used.
struct clNotStandard {};

// The text CurrentFailureText gives while fnThrow's failure is handled.
template <typename Throw> std::string TextWhileHandling(Throw fnThrow)
{
    try {
        fnThrow();
    } catch (...) {
        // The call has to stay inside the handler, because the current exception exists only while
        // it is being handled. Returning a std::string keeps the text after the exception is gone.
        return CurrentFailureText();
    }
    // Reached only if fnThrow returns normally; the text differs from "unknown exception", so a
    // missing throw cannot pass for the fallback.
    return "nothing thrown";
}

// The log holds exactly these lines (mark, message), in this order.
void ExpectLines(const LogCapture &Log, const std::vector<LogCapture::Line> &vecWant)
{
    const std::vector<LogCapture::Line> vecGot = Log.Lines();
    // A fatal check, so that the loop below never indexes past the end of a shorter vecGot. It
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(vecGot.size(), vecWant.size());
    for (size_t i = 0; i < vecWant.size(); i++) {
        EXPECT_EQ(vecGot[i].cMark, vecWant[i].cMark) << i;
        EXPECT_EQ(vecGot[i].strText, vecWant[i].strText) << i;
    }
}

TEST(Failure, TextOfTheFailureBeingHandled)
{
    EXPECT_EQ(TextWhileHandling([] { throw clXXml("clXmlElement::GetElement(): no engine"); }),
              "clXmlElement::GetElement(): no engine");
    EXPECT_EQ(TextWhileHandling([] { throw std::range_error("out of range"); }), "out of range");
    // The text of std::bad_alloc is implementation-defined, so it is asked of the library instead
    // of being spelled out.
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
    // LogFailure is handed the failure and so works outside a handler, with null giving the
    // fallback text; LogCurrentFailure below takes no failure and is called from within a catch
    // block.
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
    ExpectLines(Log, {{'#', "clReadDSD::Open(): bad header"},
                      {'!', "clReadDSD::Open(): unknown exception"},
                      {'!', "clAurivaleEngine::Execute(): unknown exception"},
                      {'#', "clAurivaleEngine::Execute(): stopped"}});
}

TEST(Failure, GuardedRunsTheBodyAndStopsWhatItThrows)
{
    LogCapture Log;
    int iRuns = 0;
    // A body that returns normally gives true and logs nothing: three guarded calls leave just the
    // two lines expected at the end.
    EXPECT_TRUE(Guarded('!', "clMainWindow::pathsTriggered(): ", [&] { iRuns++; }));
    EXPECT_FALSE(Guarded('!', "clMainWindow::pathsTriggered(): ", [&] {
        iRuns++;
        throw clXFileIO("clFileIO::Open(): open()");
    }));
    EXPECT_FALSE(Guarded('#', "clMainWindow::dsdiffTriggered(): ", [] { throw clNotStandard(); }));
    // One run from the body that returned and one from the body that threw after counting: 1 + 1 =
    // 2, so neither was skipped or repeated.
    EXPECT_EQ(iRuns, 2);
    ExpectLines(Log, {{'!', "clMainWindow::pathsTriggered(): clFileIO::Open(): open()"},
                      {'#', "clMainWindow::dsdiffTriggered(): unknown exception"}});
}

} // namespace
