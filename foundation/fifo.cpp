#include "foundation/fifo.h"

template class clQueue<int>;
template class clQueue<unsigned char>;
template class clSyncQueue<int>;
template class clSyncQueue<unsigned char>;
