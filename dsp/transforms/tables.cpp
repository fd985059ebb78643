// Twiddle, bit-reversal and cosine tables of the transforms.
#include "dsp/transforms/tables.h"

#include <cmath>

namespace transforms {
namespace {

constexpr double kPi4 = 0.78539816339744830961566084581987572;
constexpr long double kPi4L = 0.785398163397448309615660845819875721L;

// The sub-table chain behind the top table: each table for h entries is derived from
// the one for 2h entries before it (its own d is twice the parent's).
template <typename T> void BuildSubTables(int nw, T *table)
{
    // With nw = 32 the top table writes entries 0 to 15, the table for 16 entries starts at 16,
    // the one for 8 at 24 and the one for 4 at 28. Each fills only the first half of its span, and
    // the next one starts in the other half.
    int h = nw >> 1;
    int base0 = 0;
    while (h > 2) {
        const int base1 = base0 + h;
        h >>= 1;
        table[base1] = 1;
        table[base1 + 1] = table[1];
        if (h == 4) {
            table[base1 + 2] = table[base0 + 4];
            table[base1 + 3] = table[base0 + 5];
        } else if (h > 4) {
            // The step here is 2d for the parent's d, so the cosines of twice and six times it are
            // cos 4d and cos 12d, which the parent's quad 4 already holds. For the same reason
            // quad j below is the parent's quad 2j.
            table[base1 + 2] = T(0.5) / table[base0 + 4];
            table[base1 + 3] = T(0.5) / table[base0 + 6];
            for (int j = 4; j < h; j += 4) {
                table[base1 + j] = table[base0 + 2 * j];
                table[base1 + j + 1] = table[base0 + 2 * j + 1];
                table[base1 + j + 2] = table[base0 + 2 * j + 2];
                table[base1 + j + 3] = table[base0 + 2 * j + 3];
            }
        }
        base0 = base1;
    }
}

} // namespace

void BuildBitReverseTable(int nw, int *work)
{
    work[2] = 0;
    work[3] = 16;
    int m = 2;
    // Each level is built from the one before, without overlap: four times an old entry, then the
    // same plus 8 * m2. From 0, 16 the next level, work[4..7], becomes 0, 64, 32, 96, which is 32
    // times 0, 2, 1, 3. A level serves transforms four times as long, hence the shift by 2.
    for (int l = nw; l > 32; l >>= 2) {
        const int m2 = m << 1;
        const int q = m2 << 3;
        for (int j = m; j < m2; j++) {
            const int p = work[j] << 2;
            work[m + j] = p;
            work[m2 + j] = p + q;
        }
        m = m2;
    }
}

void BuildTwiddleTable(int nw, int *work, float *table)
{
    work[0] = nw;
    work[1] = 1;
    // h is a power of two, so h * delta below gives back the rounded pi/4 exactly and table[1] is
    // the same for every nw.
    if (nw <= 2) return;
    const int h = nw >> 1;
    const float delta = static_cast<float>(kPi4 / h);
    // The double-precision entries start from the step already rounded to float, so every entry
    // uses the same angle step.
    const double deltaD = delta;
    table[0] = 1;
    table[1] = std::cos(static_cast<float>(h) * delta);
    if (h == 4) {
        table[2] = static_cast<float>(std::cos(2.0 * deltaD));
        table[3] = static_cast<float>(std::sin(2.0 * deltaD));
    } else if (h > 4) {
        BuildBitReverseTable(nw, work);
        // Only every fourth multiple of d is stored. Since cos jd + cos (j+4)d = 2 cos 2d cos
        // (j+2)d, the sum of two neighbouring entries times this factor gives the point halfway;
        // the next factor does so for the tripled angles.
        table[2] = static_cast<float>(0.5 / std::cos(2.0 * deltaD));
        table[3] = static_cast<float>(0.5 / std::cos(6.0 * deltaD));
        for (int j = 4; j < h; j += 4) {
            const float angle = static_cast<float>(j) * delta;
            table[j] = std::cos(angle);
            table[j + 1] = std::sin(angle);
            const double angle3 = j * (3.0 * deltaD);
            table[j + 2] = static_cast<float>(std::cos(angle3));
            table[j + 3] = static_cast<float>(-std::sin(angle3));
        }
    }
    BuildSubTables(nw, table);
}

void BuildTwiddleTable(int nw, int *work, double *table)
{
    work[0] = nw;
    work[1] = 1;
    // The sizes are recorded even when no entry is needed: complex transforms of up to 8 reals run
    // kernels that take no table.
    if (nw <= 2) return;
    const int h = nw >> 1;
    const long double delta = kPi4L / h;
    table[0] = 1;
    table[1] = static_cast<double>(std::cos(h * delta));
    if (h == 4) {
        table[2] = static_cast<double>(std::cos(2 * delta));
        table[3] = static_cast<double>(std::sin(2 * delta));
    } else if (h > 4) {
        BuildBitReverseTable(nw, work);
        table[2] = static_cast<double>(0.5L / std::cos(2 * delta));
        table[3] = static_cast<double>(0.5L / std::cos(6 * delta));
        for (int j = 4; j < h; j += 4) {
            const long double angle = j * delta;
            // The cosine takes the angle rounded to double, the sine the extended one.
            table[j] =
                static_cast<double>(std::cos(static_cast<long double>(static_cast<double>(angle))));
            table[j + 1] = static_cast<double>(std::sin(angle));
            const long double angle3 = j * (3 * delta);
            table[j + 2] = static_cast<double>(std::cos(angle3));
            table[j + 3] = static_cast<double>(-std::sin(angle3));
        }
    }
    BuildSubTables(nw, table);
}

void BuildCosineTable(int nc, float *c)
{
    // Below 2, nch would be 0 and the step a division by zero.
    if (nc < 2) return;
    const int nch = nc >> 1;
    const float delta = static_cast<float>(kPi4 / nch);
    c[0] = std::cos(static_cast<float>(nch) * delta);
    c[nch] = 0.5f * c[0];
    // One angle fills both ends: with nc = 8, j = 1 gives c[1] = cos(pi/16) / 2 and c[7] =
    // sin(pi/16) / 2, which equals cos(7 pi/16) / 2. The middle entry c[nch] is its own mirror and
    // is set above.
    for (int j = 1; j < nch; j++) {
        float s, co;
        ::sincosf(static_cast<float>(j) * delta, &s, &co);
        c[j] = 0.5f * co;
        c[nc - j] = 0.5f * s;
    }
}

void BuildCosineTable(int nc, double *c)
{
    if (nc < 2) return;
    const int nch = nc >> 1;
    const long double delta = kPi4L / nch;
    const long double c0 = std::cos(nch * delta);
    // Unlike the other entries, c[0] is not halved, because CosineRotation scales the middle value
    // by it directly.
    c[0] = static_cast<double>(c0);
    c[nch] = static_cast<double>(0.5L * c0);
    for (int j = 1; j < nch; j++) {
        const long double angle = j * delta;
        c[j] = static_cast<double>(0.5L * std::cos(angle));
        c[nc - j] = static_cast<double>(0.5L * std::sin(angle));
    }
}

void BuildCosineTable(int nc, long double *c)
{
    if (nc < 2) return;
    const int nch = nc >> 1;
    const long double delta = kPi4L / nch;
    c[0] = std::cos(nch * delta);
    c[nch] = 0.5L * c[0];
    for (int j = 1; j < nch; j++) {
        const long double angle = j * delta;
        c[j] = 0.5L * std::cos(angle);
        c[nc - j] = 0.5L * std::sin(angle);
    }
}

} // namespace transforms
