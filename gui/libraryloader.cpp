// The library file read on a thread of its own.
#include "gui/libraryloader.h"

#include <QMetaObject>

#include <exception>

#include "foundation/exception.h"
#include "gui/dialogs/librarytree.h"

clLibraryLoader::clLibraryLoader(const clString &strPath, tfnDone fnNewDone, QObject *pParent)
    : QObject(pParent), fnDone(std::move(fnNewDone))
{
    Reader = std::thread([this, strPath] {
        auto pTree = std::make_shared<clLibraryTree>();
        QString strFault;
        try {
            pTree->ParseFile(strPath.c_str());
        } catch (clXXml &X) {
            pTree.reset();
            strFault = QString::fromUtf8(X.what());
        } catch (std::exception &X) {
            pTree.reset();
            strFault = QString::fromUtf8(X.what());
        } catch (...) {
            pTree.reset();
            strFault = "unknown exception";
        }
        // Queued to this object: dropped with it when it goes first.
        QMetaObject::invokeMethod(
            this, [this, pTree, strFault] { fnDone(pTree, strFault); }, Qt::QueuedConnection);
    });
}

clLibraryLoader::~clLibraryLoader()
{
    if (Reader.joinable()) Reader.join();
}
