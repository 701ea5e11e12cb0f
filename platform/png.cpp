#include "platform/png.h"

#include <csetjmp>
#include <cstdio>
#include <iterator>
#include <string>

#include <png.h>

#include "common/file_io.h"

namespace tovi::platform {

namespace {

// Owns a libpng simplified-API reader for its whole life.
class ImageReader {
public:
    ImageReader() {
        image_.version = PNG_IMAGE_VERSION;
    }
    ~ImageReader() { png_image_free(&image_); }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;
    png_image& get() { return image_; }

private:
    png_image image_{};
};

std::string readerError(const png_image& image) {
    return std::string("png: ") + (image.message[0] ? image.message : "cannot decode");
}

// Carries the encoder's error text out of libpng's callbacks.
struct WriteState {
    std::vector<std::uint8_t>* out;
    char message[128];
};

void writeBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), data, data + length);
}

void flushNothing(png_structp) {}

void onError(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng reports failures by longjmp; nothing with a destructor lives in this frame after
// setjmp, so jumping back here skips no clean-up.
bool writeRows(WriteState& state, const std::vector<png_bytep>& rows, std::uint32_t width,
               std::uint32_t height, int colorType) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, writeBytes, flushNothing);
    png_set_IHDR(png, info, width, height, 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Result<RgbaImage> decodePng(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return Error{"png: empty input"};
    ImageReader reader;
    png_image& image = reader.get();
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return Error{readerError(image)};
    if (image.width == 0 || image.height == 0 || image.width > kMaxPngSide ||
        image.height > kMaxPngSide)
        return Error{"png: image size out of range"};
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(std::size_t{image.width} * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
        return Error{readerError(image)};
    return out;
}

Result<RgbaImage> decodePngFile(const std::filesystem::path& path) {
    // Opened without waiting and only as a regular file, as every read of the program; the cap
    // keeps memory bounded for the bytes, the side limit for the pixels.
    constexpr std::size_t kMaxFile = 64 << 20;
    auto bytes = readFile(path, kMaxFile);
    if (!bytes) return Error{"png: " + bytes.error()};
    return decodePng({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
}

Result<std::vector<std::uint8_t>> encodePng(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 || image.width > PNG_UINT_31_MAX ||
        image.height > PNG_UINT_31_MAX)
        return Error{"png: empty image"};
    const std::size_t count = std::size_t{image.width} * image.height;
    if (image.pixels.size() != count * 4) return Error{"png: pixel buffer does not fit the size"};

    bool opaque = true;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] != 255) {
            opaque = false;
            break;
        }
    }
    const std::size_t channels = opaque ? 3 : 4;
    std::vector<std::uint8_t> packed;
    if (opaque) {
        packed.reserve(count * 3);
        for (std::size_t i = 0; i < image.pixels.size(); i += 4)
            packed.insert(packed.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                          image.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
    } else {
        packed = image.pixels;
    }
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        rows[y] = packed.data() + std::size_t{y} * image.width * channels;

    std::vector<std::uint8_t> out;
    WriteState state{&out, {}};
    if (!writeRows(state, rows, image.width, image.height,
                   opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA))
        return Error{std::string("png: ") + (state.message[0] ? state.message : "cannot encode")};
    return out;
}

}  // namespace tovi::platform
