// clSharedArray: allocation and copying of the shared immutable arrays.
#include "sources/sharedarray.h"

#include <cstring>

clSharedArray clSharedArray::Allocate(size_t uSize)
{
    clSharedArray Array;
    // One byte more for the NUL that lets a text be read through c_str().
    Array.pData = std::shared_ptr<unsigned char[]>(new unsigned char[uSize + 1]());
    Array.sizeData = uSize;
    return Array;
}

clSharedArray clSharedArray::FromBytes(const void *vpData, size_t uSize)
{
    clSharedArray Array = Allocate(uSize);
    if (uSize > 0) std::memcpy(Array.GetWritable(), vpData, uSize);
    return Array;
}
