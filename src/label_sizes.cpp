#include "label_sizes.h"

#include <cstring>
#include <string>

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
// Names round their points to the hundredth: a limit named so is the limit.
constexpr double kRoundingPt = 0.01;

// A decimal number at *p, as a size name writes it in any locale; *p is moved
// past it. False when there is none.
bool ReadNumber(const char **p, double *value) {
    const char *s = *p;
    double number = 0;
    bool digits = false;
    for (; *s >= '0' && *s <= '9'; s++, digits = true)
        number = number * 10 + (*s - '0');
    if (*s == '.') {
        double scale = 0.1;
        for (s++; *s >= '0' && *s <= '9'; s++, scale /= 10, digits = true)
            number += (*s - '0') * scale;
    }
    if (!digits)
        return false;
    *p = s;
    *value = number;
    return true;
}

// Points per unit of a size name's unit; 0 for a unit that is none.
double PointsPerUnit(const std::string &unit) {
    static const struct {
        const char *name;
        double points;
    } kUnits[] = {{"", 1},
                  {"pt", 1},
                  {"in", 72},
                  {"ft", 72 * 12},
                  {"cm", 720 / 2.54},
                  {"mm", kPointsPerMm},
                  {"m", 72000 / 25.4}};
    for (const auto &u : kUnits)
        if (unit == u.name)
            return u.points;
    return 0;
}

// The size "Custom.<w>x<h>[unit]" names. False when the name gives none.
bool NamedSize(const std::string &name, PageSizePt *size) {
    static const char kPrefix[] = "Custom.";
    if (name.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0)
        return false;
    const char *p = name.c_str() + sizeof(kPrefix) - 1;
    double width, height;
    if (!ReadNumber(&p, &width) || *p++ != 'x' || !ReadNumber(&p, &height))
        return false;
    const double points = PointsPerUnit(p);
    if (points == 0)
        return false;
    *size = {width * points, height * points};
    return true;
}

}  // namespace

PageSizePt CustomPageSize(const char *name, size_t nameMax, const cups_page_header2_t &header) {
    PageSizePt size;
    if (NamedSize(std::string(name, strnlen(name, nameMax)), &size))
        return size;
    if (header.cupsPageSize[0] > 0 && header.cupsPageSize[1] > 0)
        return {header.cupsPageSize[0], header.cupsPageSize[1]};
    return {double(header.PageSize[0]), double(header.PageSize[1])};
}

bool WithinCustomRange(const PageSizePt &size) {
    const auto within = [](double points, unsigned minMm, unsigned maxMm) {
        return points >= minMm * kPointsPerMm - kRoundingPt &&
               points <= maxMm * kPointsPerMm + kRoundingPt;
    };
    return within(size.width, kCustomMinWidthMm, kCustomMaxWidthMm) &&
           within(size.height, kCustomMinHeightMm, kCustomMaxHeightMm);
}

double PointsToMm(double points) {
    return points / kPointsPerMm;
}
