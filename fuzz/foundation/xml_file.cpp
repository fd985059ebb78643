// Fuzz target xml_file: clXmlElement::ParseFile on a file of outside content
// (a settings or library file from anywhere, an imported copy). A file either
// fails with clXXml or gives a tree that WriteFile puts out and ParseFile
// reads back as the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/xml.h"
#include "fuzz/support/check.h"
#include "fuzz/support/xml_tree.h"

namespace {

// Settings and library files of a large collection stay well below this.
const size_t uMaxInput = 64 * 1024;

// A private folder for the two files of this process, in memory where the
// machine has /dev/shm (WriteFile syncs every file it writes); removed at exit.
struct clScratch {
    std::string strFolder;
    std::string strInput;
    std::string strWritten;

    clScratch()
    {
        struct stat Stat;
        const char *cpBase = "/dev/shm";
        if (stat(cpBase, &Stat) != 0 || !S_ISDIR(Stat.st_mode) || access(cpBase, W_OK) != 0)
            cpBase = "/tmp";
        std::string strTemplate = std::string(cpBase) + "/aurivale-fuzz-xml-XXXXXX";
        FuzzRequire(mkdtemp(&strTemplate[0]) != nullptr, "a scratch folder can be made");
        strFolder = strTemplate;
        strInput = strFolder + "/input.xml";
        strWritten = strFolder + "/written.xml";
    }
    ~clScratch()
    {
        unlink(strInput.c_str());
        unlink(strWritten.c_str());
        rmdir(strFolder.c_str());
    }
};

clScratch &Scratch()
{
    static clScratch Instance;
    return Instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t uSize)
{
    if (uSize > uMaxInput) return 0;
    const clScratch &Files = Scratch();
    FILE *pFile = std::fopen(Files.strInput.c_str(), "wb");
    FuzzRequire(pFile != nullptr, "the scratch input opens");
    FuzzRequire(std::fwrite(pData, 1, uSize, pFile) == uSize && std::fclose(pFile) == 0,
                "the scratch input is written");

    clXmlElement Root;
    try {
        Root.ParseFile(Files.strInput.c_str());
    } catch (const clXXml &) {
        return 0;
    }
    FuzzRequire(XmlIndexMatchesChildren(Root), "a parsed tree indexes its children");

    // WriteFile names an unnamed root "xml" in the tree itself, so the tree
    // after the write is the one to compare.
    Root.WriteFile(Files.strWritten.c_str());
    clXmlElement Again;
    try {
        Again.ParseFile(Files.strWritten.c_str());
    } catch (const clXXml &) {
        FuzzRequire(false, "the reader reads what the file writer wrote");
    }
    FuzzRequire(SameXmlTree(Root, Again), "the file form reads back as the same tree");
    return 0;
}
