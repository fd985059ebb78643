#pragma once
// The caller-owned tables of clTransformS: the twiddle table with its bit-reversal
// index table, and the cosine table of the real and cosine transforms.
//
// work[0] = nw, the twiddle entries built (0: none yet); work[1] = the cosine entries
// behind them (1 right after a twiddle build, which forces a cosine rebuild);
// work[2] onwards: the bit-reversal index table.

namespace transforms {

// Builds the twiddle table of nw entries (a power of two): a chain of sub-tables, so
// that table[nw - s .. nw - 1] is the table for s entries for every 8 <= s <= nw.
// Entries 0, 1: 1 and cos(pi/4); 2, 3: the interpolation factors 1/(2 cos 2d) and
// 1/(2 cos 6d) (cos 2d and sin 2d when nw = 8); quad j >= 4: cos jd, sin jd, cos 3jd,
// -sin 3jd, with d = (pi/4)/(nw/2). Sets work[0] = nw, work[1] = 1, and builds the
// index table when nw > 8. Float tables are computed in single and double precision,
// double tables in extended precision.
void BuildTwiddleTable(int nw, int *work, float *table);
void BuildTwiddleTable(int nw, int *work, double *table);

// work[m .. 2m - 1] = 8m times the bit reversal of k over log2 m bits, for every level
// m = 2, 4, ... that a transform with nw twiddles reads.
void BuildBitReverseTable(int nw, int *work);

// c[0] = cos(pi/4), c[i] = cos(i pi / (2 nc)) / 2 for 1 <= i < nc, so c[nc - i] holds
// the halved sines. Nothing is written for nc < 2. Float tables in single precision,
// double and long double tables in extended precision.
void BuildCosineTable(int nc, float *c);
void BuildCosineTable(int nc, double *c);
void BuildCosineTable(int nc, long double *c);

} // namespace transforms
