// The sample FIFOs: the explicit instantiations for 32-bit samples and bytes.
#include "foundation/fifo.h"

template class clQueue<int>;
template class clQueue<unsigned char>;
template class clSyncQueue<int>;
template class clSyncQueue<unsigned char>;
