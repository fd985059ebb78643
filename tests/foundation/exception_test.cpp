/*
 * Pins down how an exception's text and code come from a message and an optional error number, and
 * which base handlers catch the component classes. The two classes tested directly differ when the
 * number has no known text: clException still appends a generic one, while clWinException leaves
 * the message as it was.
 */
#include "foundation/exception.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

TEST(Exception, TextAloneHasCodeZeroAndTheTextUnchanged)
{
    clException e("clQueue<>::TryPush(): sizeQueue == 0");
    EXPECT_EQ(0, e.GetError());
    EXPECT_STREQ("clQueue<>::TryPush(): sizeQueue == 0", e.what());
}

TEST(Exception, ErrnoCodeAppendsTheLibraryText)
{
    clException e("clSocket::Connect(): connect()", ECONNREFUSED);
    EXPECT_EQ(ECONNREFUSED, e.GetError());
    // The wording of strerror varies by platform, so the expected text is built at run time.
    EXPECT_EQ(std::string("clSocket::Connect(): connect(): ") + std::strerror(ECONNREFUSED),
              e.what());
}

TEST(Exception, UnknownErrnoGetsTheGenericText)
{
    clException e("x", 98765);
    const std::string text = e.what();
    // With start position 0, rfind can match only at the beginning, so a result of 0 means the
    // text starts with "x: ".
    ASSERT_EQ(0u, text.rfind("x: ", 0));
    EXPECT_NE(std::string::npos, text.find("98765")) << text;
}

TEST(Exception, WinExceptionWithoutSystemTextKeepsExactlyTheText)
{
    clWinException e("clThread::Create(): pthread_create()", 98765);
    EXPECT_EQ(98765, e.GetError());
    EXPECT_STREQ("clThread::Create(): pthread_create()", e.what());
}

TEST(Exception, WinExceptionWithSystemTextAppendsIt)
{
    clWinException e("clFileIO::Open(): open()", ENOENT);
    EXPECT_EQ(std::string("clFileIO::Open(): open(): ") + std::strerror(ENOENT), e.what());
}

TEST(Exception, ComponentClassesKeepMessageAndCodeThroughTheirBases)
{
    try {
        throw clXString("clString::operator[](): sizeIdx >= sizeStr");
    } catch (const clException &e) {
        EXPECT_STREQ("clString::operator[](): sizeIdx >= sizeStr", e.what());
        EXPECT_EQ(0, e.GetError());
        // Copies only the clException part of the clXString, so text and code must both live in
        // the base.
        clException copy(e);
        EXPECT_STREQ(e.what(), copy.what());
        EXPECT_EQ(e.GetError(), copy.GetError());
    }
}

// Gives true only if Caught is Thrown itself or a public, unambiguous base of it; the catch-all
// turns every other case into false.
template <typename Thrown, typename Caught> bool CaughtAs()
{
    try {
        throw Thrown("t");
    } catch (const Caught &) {
        return true;
    } catch (...) {
        return false;
    }
}

TEST(Exception, HierarchyIsCaughtByTheRightHandlers)
{
    // The extra parentheses stop the macro from splitting its argument at the template comma.
    EXPECT_TRUE((CaughtAs<clXSocketError, clXSocket>()));
    EXPECT_TRUE((CaughtAs<clXDSF, clXSourceDSD>()));
    EXPECT_TRUE((CaughtAs<clXDSDIFF, clXSourceDSD>()));
    EXPECT_TRUE((CaughtAs<clXReadFLAC, clXTransport>()));
    EXPECT_TRUE((CaughtAs<clXRipvane, clWinException>()));
    EXPECT_TRUE((CaughtAs<clXReadRAW, clWinException>()));
    EXPECT_TRUE((CaughtAs<clXNetMiniEngine, clXMiniEngine>()));
    EXPECT_TRUE((CaughtAs<clXThreadPool, clWinException>()));
    EXPECT_TRUE((CaughtAs<clXAurivaleEngine, std::exception>()));
    EXPECT_FALSE((CaughtAs<clXString, clWinException>()));
    EXPECT_FALSE((CaughtAs<clXMiniEngine, clWinException>()));
    EXPECT_FALSE((CaughtAs<clXSocketAddr, clXSocket>()));
}
