// The optical drive list: the numbered drive nodes present, in number order.
#include "gui/opticaldrives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Copies each path through c_str() into standard strings, so one EXPECT_EQ compares the whole
// list, order included.
std::vector<std::string> Listed()
{
    std::vector<std::string> vecOut;
    for (const clString &strDrive : listOpticalDrives())
        vecOut.push_back(strDrive.c_str());
    return vecOut;
}

class OpticalDrives : public ::testing::Test {
protected:
    // The folder is set through a free function and outlives the fixture, so TearDown puts the
    // default back.
    void SetUp() override { setOpticalDriveFolder(clString(Folder.Path())); }
    void TearDown() override { setOpticalDriveFolder(clString()); }
    TempDir Folder;
};

} // namespace

TEST_F(OpticalDrives, NoNodesNoDrives)
{
    EXPECT_TRUE(Listed().empty());
}

TEST_F(OpticalDrives, NodesAreListedInNumberOrderAndOthersIgnored)
{
    // Created out of order: text order would put sr10 before sr2. 255 is the highest number
    // listed, 256 is ignored.
    for (const char *cpName : {"sr10", "sr2", "sr0", "sr255", "sr256", "sda", "sr", "sr1x"})
        TempDir::WriteBytes(Folder / cpName, "");
    const std::string strBase = Folder.Path() + "/sr";
    EXPECT_EQ(Listed(), (std::vector<std::string>{strBase + "0", strBase + "2", strBase + "10",
                                                  strBase + "255"}));
}

TEST_F(OpticalDrives, TheDefaultFolderIsDev)
{
    setOpticalDriveFolder(clString());
    // On a machine without such drives the loop has no rounds and the test passes.
    for (const std::string &strDrive : Listed())
        EXPECT_EQ(strDrive.rfind("/dev/sr", 0), 0U) << strDrive;
}
