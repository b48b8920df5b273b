// Millimetres and resolutions turned into dots and lines.
#ifndef VEXO_UNITS_H
#define VEXO_UNITS_H

#include <climits>

// Truncates a non-negative result to unsigned, saturating instead of overflowing.
inline unsigned int SaturateToUnsigned(double value) {
    if (!(value > 0.0))
        return 0;
    if (value >= double(UINT_MAX))
        return UINT_MAX;
    return static_cast<unsigned int>(value);
}

#endif
