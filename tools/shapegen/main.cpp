// Draws the 14 particle shapes (64 x 64, white, the shape in alpha) and writes them as DXT5 DDS files
// into one C++ include: kParticleShapeData holds the files back to back, kParticleShapeSizes their
// byte counts, in shape order (pixel, disk, square, line, star, circle, ring, sphere, flare, spark,
// explosion, cloud, smoke, snow).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kSide = 64;
constexpr double kPi = 3.14159265358979323846;
constexpr double kCentre = 31.5; // pixel centres run 0.5 .. 63.5

using Alpha = std::vector<double>; // 0..1, rows top first

double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Coverage of an edge at distance d (negative inside), one pixel wide.
double Edge(double d) { return Clamp01(0.5 - d); }

// A fixed value noise, so every build makes the same pictures.
double Hash(int x, int y, int seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

double Noise(double x, double y, int seed) {
    int ix = int(std::floor(x)), iy = int(std::floor(y));
    double fx = x - ix, fy = y - iy;
    auto s = [](double t) { return t * t * (3 - 2 * t); };
    double a = Hash(ix, iy, seed), b = Hash(ix + 1, iy, seed), c = Hash(ix, iy + 1, seed),
           d = Hash(ix + 1, iy + 1, seed);
    double top = a + (b - a) * s(fx), bottom = c + (d - c) * s(fx);
    return top + (bottom - top) * s(fy);
}

double Fractal(double x, double y, int seed) {
    double sum = 0, amp = 0.5, freq = 1;
    for (int o = 0; o < 4; o++, amp *= 0.5, freq *= 2) sum += amp * Noise(x * freq, y * freq, seed + o);
    return sum / 0.9375;
}

Alpha Make(const std::function<double(double x, double y, double r, double angle)>& f) {
    Alpha a(kSide * kSide);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            double dx = x - kCentre, dy = y - kCentre;
            a[y * kSide + x] = Clamp01(f(dx, dy, std::sqrt(dx * dx + dy * dy), std::atan2(dy, dx)));
        }
    return a;
}

// Radius of a star's outline in the given direction: points outer, valleys inner.
double StarRadius(double angle, int points, double outer, double inner) {
    double sector = 2 * kPi / points;
    double t = std::fmod(angle + kPi / 2 + 10 * kPi, sector) / sector; // a point straight up
    double k = std::fabs(t - 0.5) * 2;                                  // 1 at a point, 0 in a valley
    return inner + (outer - inner) * k;
}

std::vector<Alpha> Shapes() {
    std::vector<Alpha> s;
    // pixel: a small hard square in the middle
    s.push_back(Make([](double x, double y, double, double) {
        return std::fabs(x) < 4 && std::fabs(y) < 4 ? 1.0 : 0.0;
    }));
    // disk
    s.push_back(Make([](double, double, double r, double) { return Edge(r - 30); }));
    // square: the whole picture
    s.push_back(Make([](double, double, double, double) { return 1.0; }));
    // line: a thin horizontal bar across the picture, fading at its ends
    s.push_back(Make([](double x, double y, double, double) {
        return Edge(std::fabs(y) - 2) * Clamp01((31.5 - std::fabs(x)) / 6);
    }));
    // star: five points
    s.push_back(Make([](double, double, double r, double a) { return Edge(r - StarRadius(a, 5, 30, 12)); }));
    // circle: an outline
    s.push_back(Make([](double, double, double r, double) { return Edge(std::fabs(r - 28) - 2); }));
    // ring: a soft band
    s.push_back(Make([](double, double, double r, double) {
        double d = (r - 22) / 6;
        return std::exp(-d * d) * Edge(r - 31);
    }));
    // sphere: opaque in the middle, fading to the rim
    s.push_back(Make([](double, double, double r, double) { return Clamp01(1 - r / 31) * 1.0; }));
    // flare: a bright core with a soft glow and a faint cross
    s.push_back(Make([](double x, double y, double r, double) {
        double glow = std::pow(Clamp01(1 - r / 31), 2.5);
        double cross = std::max(std::exp(-x * x / 2) , std::exp(-y * y / 2)) * Clamp01(1 - r / 31) * 0.6;
        return std::max(glow, cross);
    }));
    // spark: four thin rays
    s.push_back(Make([](double, double, double r, double a) {
        return Edge(r - StarRadius(a, 4, 31, 2)) * Clamp01(1.2 - r / 31);
    }));
    // explosion: a ragged, dense ball
    s.push_back(Make([](double x, double y, double r, double) {
        double n = Fractal(x / 9 + 8, y / 9 + 8, 11);
        return Clamp01((1 - r / 31) * 1.6 + (n - 0.5) * 1.2) * Edge(r - 31);
    }));
    // cloud: soft and lumpy
    s.push_back(Make([](double x, double y, double r, double) {
        double n = Fractal(x / 12 + 3, y / 12 + 3, 23);
        return Clamp01((1 - r / 31) * n * 1.8) * Edge(r - 31);
    }));
    // smoke: thinner than the cloud, with wisps
    s.push_back(Make([](double x, double y, double r, double) {
        double n = Fractal(x / 7 + 5, y / 7 + 5, 37);
        return Clamp01((1 - r / 31) * (n - 0.2) * 2.4) * Edge(r - 31);
    }));
    // snow: six arms with side branches
    s.push_back(Make([](double, double, double r, double a) {
        double sector = kPi / 3;
        double t = std::fmod(a + 10 * kPi, sector);
        if (t > sector / 2) t = sector - t; // distance in angle from the nearest arm
        double across = r * std::sin(t), along = r * std::cos(t);
        double arm = Edge(across - 1.5) * Edge(r - 29);
        double branch = 0;
        for (double at : {12.0, 20.0}) {
            // branches leave the arm at 60 degrees
            double bx = along - at, by = across;
            double d = std::fabs(bx * std::sin(kPi / 3) - by * std::cos(kPi / 3));
            if (bx >= 0 && bx < 7) branch = std::max(branch, Edge(d - 1.2));
        }
        return std::max({arm, branch, Edge(r - 4)});
    }));
    return s;
}

// White colour blocks; the alpha of each 4 x 4 block between its own extremes, eight steps.
std::vector<uint8_t> EncodeDXT5(const Alpha& alpha) {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
    };
    u32(0x20534444); // "DDS "
    u32(124);
    u32(0x1 | 0x2 | 0x4 | 0x1000 | 0x80000); // caps, height, width, pixel format, linear size
    u32(kSide);
    u32(kSide);
    u32(kSide * kSide); // 16 bytes per 16 pixels
    u32(0);
    u32(0);
    for (int i = 0; i < 11; i++) u32(0);
    u32(32);
    u32(0x4);        // four-character code
    u32(0x35545844); // "DXT5"
    for (int i = 0; i < 5; i++) u32(0);
    u32(0x1000); // a texture
    for (int i = 0; i < 4; i++) u32(0);

    for (int by = 0; by < kSide / 4; by++)
        for (int bx = 0; bx < kSide / 4; bx++) {
            uint8_t v[16];
            for (int i = 0; i < 16; i++) {
                double a = alpha[(by * 4 + i / 4) * kSide + bx * 4 + (i & 3)];
                v[i] = uint8_t(std::lround(a * 255));
            }
            uint8_t hi = *std::max_element(v, v + 16), lo = *std::min_element(v, v + 16);
            int table[8] = {hi, lo};
            for (int i = 2; i < 8; i++) table[i] = ((8 - i) * hi + (i - 1) * lo) / 7;
            uint64_t indices = 0;
            if (hi != lo) {
                for (int i = 0; i < 16; i++) {
                    int best = 0;
                    for (int k = 1; k < 8; k++)
                        if (std::abs(table[k] - v[i]) < std::abs(table[best] - v[i])) best = k;
                    indices |= uint64_t(best) << (3 * i);
                }
            }
            out.push_back(hi);
            out.push_back(lo);
            for (int i = 0; i < 6; i++) out.push_back(uint8_t(indices >> (8 * i)));
            u32(0xFFFFFFFF); // both end colours white
            u32(0);          // every pixel takes the first
        }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shapegen <output.inc>\n");
        return 2;
    }
    std::vector<uint8_t> all;
    std::vector<size_t> sizes;
    for (const Alpha& a : Shapes()) {
        std::vector<uint8_t> dds = EncodeDXT5(a);
        sizes.push_back(dds.size());
        all.insert(all.end(), dds.begin(), dds.end());
    }
    FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f, "// Generated by tools/shapegen: the particle shapes as DXT5 DDS files.\n");
    std::fprintf(f, "static const unsigned kParticleShapeSizes[%zu] = {", sizes.size());
    for (size_t i = 0; i < sizes.size(); i++) std::fprintf(f, "%s%zu", i ? ", " : "", sizes[i]);
    std::fprintf(f, "};\nstatic const unsigned char kParticleShapeData[%zu] = {", all.size());
    for (size_t i = 0; i < all.size(); i++) std::fprintf(f, "%s%s%u", i ? "," : "", i % 24 ? "" : "\n", all[i]);
    std::fprintf(f, "};\n");
    return std::fclose(f) == 0 ? 0 : 1;
}
