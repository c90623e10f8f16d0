#include "platform/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <string>

#include <stb_image.h>

namespace orlavin::platform {

namespace {

constexpr double lobes = 3.0;

double sinc(double x) {
    if (x == 0.0) {
        return 1.0;
    }
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    if (std::abs(x) >= lobes) {
        return 0.0;
    }
    return sinc(x) * sinc(x / lobes);
}

// The source pixels one destination pixel is made of, with their normalised weights.
struct Taps {
    std::size_t first = 0;
    std::vector<double> weights;
};

std::vector<Taps> filter_taps(int source_size, int target_size) {
    const double scale = static_cast<double>(source_size) / target_size;
    // Shrinking stretches the kernel over the source, so it averages rather than samples.
    const double stretch = std::max(scale, 1.0);
    const double support = lobes * stretch;
    std::vector<Taps> all(static_cast<std::size_t>(target_size));
    for (int i = 0; i < target_size; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int low = std::max(static_cast<int>(std::ceil(centre - support)), 0);
        const int high = std::min(static_cast<int>(std::floor(centre + support)), source_size - 1);
        Taps& taps = all[static_cast<std::size_t>(i)];
        taps.first = static_cast<std::size_t>(low);
        double sum = 0.0;
        for (int j = low; j <= high; ++j) {
            const double w = lanczos3((j - centre) / stretch);
            taps.weights.push_back(w);
            sum += w;
        }
        // The taps cut off at the image edge are dropped; normalising keeps flat areas flat.
        for (double& w : taps.weights) {
            w /= sum;
        }
    }
    return all;
}

} // namespace

Result<Image> decode_image(std::span<const unsigned char> bytes) {
    if (bytes.empty()) {
        return fail("The image is empty.");
    }
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return fail("The image is too large.");
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                            &height, &channels, 4);
    if (pixels == nullptr) {
        const char* reason = stbi_failure_reason();
        return fail(std::string("The image cannot be decoded: ") +
                    (reason != nullptr ? reason : "unknown format") + ".");
    }
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return image;
}

Result<Image> resize_lanczos3(const Image& source, int width, int height) {
    if (source.width <= 0 || source.height <= 0 ||
        source.rgba.size() != static_cast<std::size_t>(source.width) * source.height * 4) {
        return fail("The image to resize has no pixels.");
    }
    if (width <= 0 || height <= 0) {
        return fail("An image cannot be resized to " + std::to_string(width) + "\xC3\x97" +
                    std::to_string(height) + " pixels.");
    }
    const std::size_t sw = static_cast<std::size_t>(source.width);
    const std::size_t sh = static_cast<std::size_t>(source.height);
    const std::size_t tw = static_cast<std::size_t>(width);
    const std::size_t th = static_cast<std::size_t>(height);

    // Premultiplied, in floating point, so nothing is rounded until the end.
    std::vector<double> premultiplied(sw * sh * 4);
    for (std::size_t p = 0; p < sw * sh; ++p) {
        const double alpha = source.rgba[p * 4 + 3] / 255.0;
        for (std::size_t c = 0; c < 3; ++c) {
            premultiplied[p * 4 + c] = source.rgba[p * 4 + c] * alpha;
        }
        premultiplied[p * 4 + 3] = source.rgba[p * 4 + 3];
    }

    // Rows first (source height by target width), then columns.
    const std::vector<Taps> across = filter_taps(source.width, width);
    std::vector<double> rows(sh * tw * 4);
    for (std::size_t y = 0; y < sh; ++y) {
        for (std::size_t x = 0; x < tw; ++x) {
            const Taps& taps = across[x];
            for (std::size_t c = 0; c < 4; ++c) {
                double sum = 0.0;
                for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                    sum += taps.weights[k] * premultiplied[(y * sw + taps.first + k) * 4 + c];
                }
                rows[(y * tw + x) * 4 + c] = sum;
            }
        }
    }

    const std::vector<Taps> down = filter_taps(source.height, height);
    Image target;
    target.width = width;
    target.height = height;
    target.rgba.resize(tw * th * 4);
    auto to_byte = [](double v) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    for (std::size_t y = 0; y < th; ++y) {
        const Taps& taps = down[y];
        for (std::size_t x = 0; x < tw; ++x) {
            double sums[4] = {0.0, 0.0, 0.0, 0.0};
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                const double* px = &rows[((taps.first + k) * tw + x) * 4];
                for (std::size_t c = 0; c < 4; ++c) {
                    sums[c] += taps.weights[k] * px[c];
                }
            }
            // The filter's negative lobes overshoot at hard edges; alpha is held to its range
            // before it divides the colours back out.
            const double alpha = std::clamp(sums[3], 0.0, 255.0);
            std::uint8_t* out = &target.rgba[(y * tw + x) * 4];
            for (std::size_t c = 0; c < 3; ++c) {
                out[c] = alpha > 0.0 ? to_byte(sums[c] * 255.0 / alpha) : 0;
            }
            out[3] = to_byte(alpha);
        }
    }
    return target;
}

} // namespace orlavin::platform
