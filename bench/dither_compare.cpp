// Which dither reproduces greys best on a 203-dpi direct-thermal head while
// keeping edges. Each candidate turns the same test images into dots; the
// figures are printed as a table:
//
//   vexo_dither_compare
//
//   ramp dot    largest error, over an 11-step ramp (white to black, each
//               step 384 x 64 dots), between a step's mean dot density and
//               its grey, in percentage points
//   ramp print  the same for the printed tone: each dot burnt as a round dot
//               of 1.3 dot pitches (a thermal dot spreads past its cell), so
//               scattered dots darken more than clustered ones
//   lonely      share of the dots of the ramp without a neighbour dot in the
//               four directions: the head prints such dots weakest
//   smooth      root mean square difference, in grey levels, between a
//               horizontal 0..255 gradient and its dots, both seen through a
//               Gaussian of one dot (the eye at reading distance)
//   edge        mean distance, in dots, between the edges of anti-aliased
//               bars (2.6 dots per module, edges anywhere inside a dot) and
//               the edges of their dots, per row
//   ragged      standard deviation of those edge positions down the bars
//
// The filter's own dither (src/greyscale) is among the candidates under its
// name; the others are written here only to be measured.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "greyscale.h"

namespace {

// A grey image: luminance, 0 black to 255 white.
struct Grey {
    unsigned width, height;
    std::vector<uint8_t> v;
    uint8_t At(unsigned x, unsigned y) const { return v[size_t(y) * width + x]; }
};

// Dots: 1 burnt.
struct Dots {
    unsigned width, height;
    std::vector<uint8_t> v;
    int At(int x, int y) const {
        if (x < 0 || y < 0 || x >= int(width) || y >= int(height))
            return 0;
        return v[size_t(y) * width + x];
    }
};

using Dither = std::function<Dots(const Grey &)>;

Dots Blank(const Grey &g) {
    return {g.width, g.height, std::vector<uint8_t>(size_t(g.width) * g.height, 0)};
}

// Ordered dither with a threshold matrix of n x n ranks 0..n*n-1.
Dots Ordered(const Grey &g, const std::vector<int> &rank, unsigned n) {
    Dots d = Blank(g);
    for (unsigned y = 0; y < g.height; y++)
        for (unsigned x = 0; x < g.width; x++) {
            const int level = (2 * rank[(y % n) * n + x % n] + 1) * 255 / int(2 * n * n);
            d.v[size_t(y) * g.width + x] = g.At(x, y) < level ? 1 : 0;
        }
    return d;
}

std::vector<int> Bayer(unsigned n) {
    std::vector<int> m{0};
    for (unsigned size = 1; size < n; size *= 2) {
        std::vector<int> next(size * size * 4);
        for (unsigned y = 0; y < size; y++)
            for (unsigned x = 0; x < size; x++) {
                const int v = 4 * m[y * size + x];
                next[y * 2 * size + x] = v;
                next[y * 2 * size + x + size] = v + 2;
                next[(y + size) * 2 * size + x] = v + 3;
                next[(y + size) * 2 * size + x + size] = v + 1;
            }
        m = next;
    }
    return m;
}

// A clustered dot: the cell's pixels ranked by their distance from its centre,
// so that dots grow as round clusters (dark ranks first).
std::vector<int> Cluster(unsigned n) {
    std::vector<std::pair<double, unsigned>> order;
    const double c = (n - 1) / 2.0;
    for (unsigned i = 0; i < n * n; i++) {
        const double dx = i % n - c, dy = double(i / n) - c;
        order.push_back({dx * dx + dy * dy + 1e-3 * std::atan2(dy, dx), i});
    }
    std::sort(order.begin(), order.end());
    std::vector<int> rank(n * n);
    for (unsigned r = 0; r < n * n; r++)
        rank[order[r].second] = int(n * n - 1 - r);  // the centre burns first
    return rank;
}

struct Weight {
    int dx, dy, w;
};

// Error diffusion, left to right on every row, with the weights out of total.
Dots Diffuse(const Grey &g, const std::vector<Weight> &weights, int total) {
    Dots d = Blank(g);
    std::vector<int> e(g.v.begin(), g.v.end());
    for (unsigned y = 0; y < g.height; y++)
        for (unsigned x = 0; x < g.width; x++) {
            const int value = e[size_t(y) * g.width + x];
            const bool dot = value < 128;
            d.v[size_t(y) * g.width + x] = dot;
            const int err = value - (dot ? 0 : 255);
            for (const Weight &w : weights) {
                const int nx = int(x) + w.dx, ny = int(y) + w.dy;
                if (nx >= 0 && nx < int(g.width) && ny < int(g.height))
                    e[size_t(ny) * g.width + nx] += err * w.w / total;
            }
        }
    return d;
}

// The filter's dither, row by row through its interface.
Dots Filters(const Grey &g) {
    Dots d = Blank(g);
    GreyState state;
    GreyStart(&state, GreyMode::kDither, 0, g.width);
    std::vector<unsigned char> bits((g.width + 7) / 8);
    for (unsigned y = 0; y < g.height; y++) {
        GreyRowToBits(&state, &g.v[size_t(y) * g.width], bits.data());
        for (unsigned x = 0; x < g.width; x++)
            d.v[size_t(y) * g.width + x] = (bits[x / 8] >> (7 - x % 8)) & 1;
    }
    GreyEnd(&state);
    return d;
}

// ---------------------------------------------------------------------------
// Test images

const unsigned kSteps = 11, kStepRows = 64, kWidth = 384;

uint8_t StepGrey(unsigned s) {
    return uint8_t(std::lround(255.0 * (1.0 - s / double(kSteps - 1))));
}

Grey Ramp() {
    Grey g{kWidth, kSteps * kStepRows, {}};
    for (unsigned y = 0; y < g.height; y++)
        for (unsigned x = 0; x < g.width; x++)
            g.v.push_back(StepGrey(y / kStepRows));
    return g;
}

Grey Gradient() {
    Grey g{kWidth, 128, {}};
    for (unsigned y = 0; y < g.height; y++)
        for (unsigned x = 0; x < g.width; x++)
            g.v.push_back(uint8_t(x * 255 / (kWidth - 1)));
    return g;
}

// Bars and spaces of kModule dots, their edges area-sampled, shifted a little
// from row to row so that the edges fall anywhere inside a dot.
const double kModule = 2.6;

double BarCover(double x0, double x1, double shift) {
    double covered = 0;
    for (double a = std::floor((x0 - shift) / kModule) * kModule + shift; a < x1; a += kModule) {
        const long index = std::lround((a - shift) / kModule);
        if (index % 2 != 0)
            continue;
        covered += std::max(0.0, std::min(x1, a + kModule) - std::max(x0, a));
    }
    return covered / (x1 - x0);
}

double RowShift(unsigned y) {
    return (y % 16) / 16.0;
}

Grey Bars() {
    Grey g{kWidth, 128, {}};
    for (unsigned y = 0; y < g.height; y++)
        for (unsigned x = 0; x < g.width; x++)
            g.v.push_back(uint8_t(std::lround(255 * (1 - BarCover(x, x + 1, RowShift(y))))));
    return g;
}

// ---------------------------------------------------------------------------
// Figures

// Printed coverage of a region: every dot a disc of 1.3 pitches, sampled 8 x 8 per dot.
double PrintedCover(const Dots &d, unsigned y0, unsigned y1) {
    const int kSub = 8;
    const double r = 0.65, r2 = r * r;
    long covered = 0, samples = 0;
    for (unsigned y = y0 + 2; y + 2 < y1; y++)
        for (unsigned x = 2; x + 2 < d.width; x++)
            for (int sy = 0; sy < kSub; sy++)
                for (int sx = 0; sx < kSub; sx++) {
                    const double px = x + (sx + 0.5) / kSub, py = y + (sy + 0.5) / kSub;
                    bool hit = false;
                    for (int ny = int(y) - 1; ny <= int(y) + 1 && !hit; ny++)
                        for (int nx = int(x) - 1; nx <= int(x) + 1 && !hit; nx++) {
                            const double dx = px - (nx + 0.5), dy = py - (ny + 0.5);
                            hit = d.At(nx, ny) && dx * dx + dy * dy <= r2;
                        }
                    covered += hit;
                    samples++;
                }
    return double(covered) / samples;
}

struct RampFigures {
    double dotError = 0, printError = 0, lonely = 0;
};

RampFigures MeasureRamp(const Dots &d) {
    RampFigures f;
    long dots = 0, lonely = 0;
    for (unsigned s = 0; s < kSteps; s++) {
        const double target = 1.0 - StepGrey(s) / 255.0;
        long set = 0;
        for (unsigned y = s * kStepRows; y < (s + 1) * kStepRows; y++)
            for (unsigned x = 0; x < d.width; x++) {
                if (!d.At(x, y))
                    continue;
                set++;
                lonely += !d.At(x - 1, y) && !d.At(x + 1, y) && !d.At(x, y - 1) && !d.At(x, y + 1);
            }
        dots += set;
        const double density = double(set) / (kStepRows * d.width);
        f.dotError = std::max(f.dotError, std::fabs(density - target) * 100);
        const double printed = PrintedCover(d, s * kStepRows, (s + 1) * kStepRows);
        f.printError = std::max(f.printError, std::fabs(printed - target) * 100);
    }
    f.lonely = dots ? 100.0 * lonely / dots : 0;
    return f;
}

std::vector<double> Blur(const std::vector<double> &v, unsigned w, unsigned h) {
    const int kRadius = 3;
    double k[2 * kRadius + 1], sum = 0;
    for (int i = -kRadius; i <= kRadius; i++)
        sum += k[i + kRadius] = std::exp(-i * i / 2.0);
    std::vector<double> a(v.size()), b(v.size());
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            double s = 0;
            for (int i = -kRadius; i <= kRadius; i++)
                s += k[i + kRadius] * v[y * w + std::clamp(int(x) + i, 0, int(w) - 1)];
            a[y * w + x] = s / sum;
        }
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            double s = 0;
            for (int i = -kRadius; i <= kRadius; i++)
                s += k[i + kRadius] * a[std::clamp(int(y) + i, 0, int(h) - 1) * w + x];
            b[y * w + x] = s / sum;
        }
    return b;
}

double Smoothness(const Grey &g, const Dots &d) {
    std::vector<double> src(g.v.begin(), g.v.end()), dots;
    for (uint8_t dot : d.v)
        dots.push_back(dot ? 0 : 255);
    const std::vector<double> a = Blur(src, g.width, g.height), b = Blur(dots, g.width, g.height);
    double sum = 0;
    long n = 0;
    for (unsigned y = 4; y + 4 < g.height; y++)
        for (unsigned x = 4; x + 4 < g.width; x++, n++)
            sum += (a[y * g.width + x] - b[y * g.width + x]) *
                   (a[y * g.width + x] - b[y * g.width + x]);
    return std::sqrt(sum / n);
}

// Edges of a row of dots (changes between 0 and 1) against the true edges.
struct EdgeFigures {
    double meanOffset = 0, ragged = 0;
};

EdgeFigures MeasureEdges(const Dots &d) {
    std::vector<double> offsets;
    for (unsigned y = 0; y < d.height; y++) {
        const double shift = RowShift(y);
        for (double edge = shift + kModule; edge < d.width - kModule; edge += kModule) {
            // The dots' edge nearest this one: a change within two dots.
            double best = 1e9;
            for (int x = int(edge) - 2; x <= int(edge) + 2; x++)
                if (x > 0 && x < int(d.width) && d.At(x - 1, y) != d.At(x, y))
                    best = std::min(best, std::fabs(x - edge));
            offsets.push_back(std::min(best, 2.5));
        }
    }
    EdgeFigures f;
    for (double o : offsets)
        f.meanOffset += o / offsets.size();
    for (double o : offsets)
        f.ragged += (o - f.meanOffset) * (o - f.meanOffset) / offsets.size();
    f.ragged = std::sqrt(f.ragged);
    return f;
}

}  // namespace

int main() {
    const std::vector<int> bayer8 = Bayer(8), bayer4 = Bayer(4), cluster6 = Cluster(6);
    const std::vector<Weight> floyd{{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
    const std::vector<Weight> atkinson{{1, 0, 1}, {2, 0, 1}, {-1, 1, 1},
                                       {0, 1, 1}, {1, 1, 1}, {0, 2, 1}};
    const std::vector<Weight> jarvis{{1, 0, 7},  {2, 0, 5}, {-2, 1, 3}, {-1, 1, 5},
                                     {0, 1, 7},  {1, 1, 5}, {2, 1, 3},  {-2, 2, 1},
                                     {-1, 2, 3}, {0, 2, 5}, {1, 2, 3},  {2, 2, 1}};
    const std::vector<std::pair<std::string, Dither>> candidates{
        {"ordered Bayer 4x4", [&](const Grey &g) { return Ordered(g, bayer4, 4); }},
        {"ordered Bayer 8x8", [&](const Grey &g) { return Ordered(g, bayer8, 8); }},
        {"clustered dot 6x6", [&](const Grey &g) { return Ordered(g, cluster6, 6); }},
        {"Floyd-Steinberg", [&](const Grey &g) { return Diffuse(g, floyd, 16); }},
        {"Atkinson", [&](const Grey &g) { return Diffuse(g, atkinson, 8); }},
        {"Jarvis-Judice-Ninke", [&](const Grey &g) { return Diffuse(g, jarvis, 48); }},
        {"the filter's dither", Filters},
    };
    const Grey ramp = Ramp(), gradient = Gradient(), bars = Bars();
    printf("%-22s %9s %10s %7s %7s %6s %7s\n", "dither", "ramp dot", "ramp print", "lonely",
           "smooth", "edge", "ragged");
    for (const auto &[name, dither] : candidates) {
        const RampFigures r = MeasureRamp(dither(ramp));
        const double smooth = Smoothness(gradient, dither(gradient));
        const EdgeFigures e = MeasureEdges(dither(bars));
        printf("%-22s %8.2f%% %9.2f%% %6.1f%% %7.2f %6.2f %7.2f\n", name.c_str(), r.dotError,
               r.printError, r.lonely, smooth, e.meanOffset, e.ragged);
    }
    return 0;
}
