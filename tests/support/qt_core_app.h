#pragma once
// The one QCoreApplication of a test program (GTest's own main makes none),
// and a capture of Qt's message output.
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QtGlobal>

// Creates the application at the first call; later calls return the same one.
// It lives until the process ends.
inline QCoreApplication &TestCoreApplication()
{
    if (QCoreApplication *pApp = QCoreApplication::instance()) return *pApp;
    static int iArgc = 1;
    static char szName[] = "aurivale-test";
    static char *aArgv[] = {szName, nullptr};
    static QCoreApplication *pApp = new QCoreApplication(iArgc, aArgv);
    return *pApp;
}

// Collects Qt's debug, warning and other messages (of any thread) while it
// exists, instead of printing them. One at a time.
class QtMessageCapture {
public:
    struct Message {
        QtMsgType eType;
        std::string strCategory;
        std::string strText;
    };

    QtMessageCapture()
    {
        Current() = this;
        pfnPrevious = qInstallMessageHandler(&Handler);
    }
    ~QtMessageCapture()
    {
        qInstallMessageHandler(pfnPrevious);
        Current() = nullptr;
    }
    QtMessageCapture(const QtMessageCapture &) = delete;
    QtMessageCapture &operator=(const QtMessageCapture &) = delete;

    std::vector<Message> Messages() const
    {
        std::lock_guard<std::mutex> Lock(mtx);
        return vecMessages;
    }
    // How many messages of the type have exactly this text.
    size_t Count(QtMsgType eType, const std::string &strText) const
    {
        std::lock_guard<std::mutex> Lock(mtx);
        size_t sizeCount = 0;
        for (const Message &M : vecMessages)
            if (M.eType == eType && M.strText == strText) sizeCount++;
        return sizeCount;
    }
    bool Has(QtMsgType eType, const std::string &strText) const
    {
        return Count(eType, strText) > 0;
    }
    // How many messages of the type begin with the text.
    size_t CountPrefix(QtMsgType eType, const std::string &strPrefix) const
    {
        std::lock_guard<std::mutex> Lock(mtx);
        size_t sizeCount = 0;
        for (const Message &M : vecMessages)
            if (M.eType == eType && M.strText.compare(0, strPrefix.size(), strPrefix) == 0)
                sizeCount++;
        return sizeCount;
    }
    // Forgets the messages so far.
    void Clear()
    {
        std::lock_guard<std::mutex> Lock(mtx);
        vecMessages.clear();
    }

private:
    static QtMessageCapture *&Current()
    {
        static QtMessageCapture *pCurrent = nullptr;
        return pCurrent;
    }
    static void Handler(QtMsgType eType, const QMessageLogContext &Context, const QString &strText)
    {
        QtMessageCapture *pThis = Current();
        if (pThis == nullptr) return;
        std::lock_guard<std::mutex> Lock(pThis->mtx);
        pThis->vecMessages.push_back(
            {eType, Context.category ? Context.category : "", strText.toUtf8().toStdString()});
    }

    mutable std::mutex mtx;
    std::vector<Message> vecMessages;
    QtMessageHandler pfnPrevious = nullptr;
};
