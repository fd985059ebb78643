#pragma once
// clLibraryLoader: reads the library file into a tree on a thread of its own,
// so that the start's event loop runs on while a large library is parsed;
// the tree (or the parse's fault) reaches the GUI thread when it is ready.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

#include "foundation/text.h"

class clLibraryTree;

class clLibraryLoader : public QObject {
public:
    // Called on the GUI thread once the load has ended: the tree, or null and
    // the text of the clXXml the parse threw (clLibraryTree::ParseFile).
    using tfnDone = std::function<void(std::shared_ptr<clLibraryTree>, const QString &strFault)>;

    // Starts parsing the file at once; the root is not checked.
    clLibraryLoader(const clString &strPath, tfnDone fnNewDone, QObject *pParent);
    // Waits for the parse; a result not yet handed over is dropped.
    ~clLibraryLoader() override;

private:
    tfnDone fnDone;
    std::thread Reader;
};
