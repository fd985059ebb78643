// The two delay lines the player uses, instantiated once.
#include "dsp/modulation/delayline.h"

template class clDelayLine<double>;
template class clDelayLine<unsigned char>;
