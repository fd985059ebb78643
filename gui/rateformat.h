#pragma once
// Text forms of rates and similar values for the window's lists and labels
// and the engine settings dialog.
#include <QString>

// x with an engineering prefix chosen by its magnitude ("p", "n", "µ" (U+00B5),
// "m", none, "k", "M", "G", "T"), the scaled value written like
// QString::number(value, 'g', 6) and the prefix appended without a space:
// 192000 gives "192k", 0 gives "0p", -2500 gives "-2.5k".
QString formatEngineering(double x);

// A sample rate in Hz as its family and multiple: a multiple of 48000 gives
// "48k x" and rate / 48000, else one of 44100 "44.1k x" and rate / 44100, else
// one of 32000 "32k x" and rate / 32000; any other rate is formatEngineering's
// text (22050 gives "22.05k", 2822400 "44.1k x64", 96000 "48k x2").
QString formatSampleRate(unsigned uRate);
