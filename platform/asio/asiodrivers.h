#pragma once
// The ASIO driver list: the drivers the program can load by name, and the
// loading of the one driver of the process.
#include <cstdint>
#include <string>
#include <vector>

// The names of the registered drivers, read when the list is made.
class AsioDriverList {
public:
    AsioDriverList();
    virtual ~AsioDriverList();
    AsioDriverList(const AsioDriverList &) = delete;
    AsioDriverList &operator=(const AsioDriverList &) = delete;

    // The number of drivers in the list.
    int32_t asioGetNumDev();

protected:
    // Reads the registry again when it changed since the list was made (only
    // test hooks change it).
    void Refresh();

    std::vector<std::string> vecNames;
    uint64_t uGeneration;
};

class AsioDrivers : public AsioDriverList {
public:
    AsioDrivers();
    // Releases the driver loaded through this list, when it is still loaded.
    ~AsioDrivers() override;

    // Copies up to iMaxDrivers names, each into a buffer of 128 bytes
    // (NUL-terminated, cut at 127 bytes); returns how many it copied.
    int32_t getDriverNames(char **cppNames, int32_t iMaxDrivers);
    // Releases the loaded driver, then creates the driver of exactly that name;
    // false when the list has no such driver or it cannot be created.
    bool loadDriver(const char *cpName);
    // Releases the loaded driver without ASIOExit.
    void removeCurrentDriver();

private:
    uint64_t uLoadSerial; // the serial of the driver this list loaded last
};

// The process-wide driver list, created by its first user and kept.
extern AsioDrivers *asioDrivers;
