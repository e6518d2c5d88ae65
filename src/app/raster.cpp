/*
 * Drawing works on a buffer of palette indices: MakeRaster fills it with the background, and
 * FillRect does all further writing, clipped to the raster. DrawText turns each font dot into one
 * such rectangle, so text is clipped the same way. EncodePng reads the finished buffer and builds
 * the chunks in memory, with CompressedRows deflating the pixels and PutChunk framing each part.
 */
#include "raster.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

#include "pixel_font.h"

Raster MakeRaster(int width, int height, std::vector<Rgb> palette, uint8_t background) {
    Raster raster;
    raster.width = std::max(width, 0);
    raster.height = std::max(height, 0);
    raster.pixels.assign(size_t(raster.width) * size_t(raster.height), background);
    raster.palette = std::move(palette);
    return raster;
}

void FillRect(Raster &raster, int x, int y, int width, int height, uint8_t color) {
    const int left = std::max(x, 0), right = std::min(x + width, raster.width);
    const int top = std::max(y, 0), bottom = std::min(y + height, raster.height);
    for (int row = top; row < bottom; ++row)
        std::fill_n(raster.pixels.begin() + ptrdiff_t(row) * raster.width + left,
                    std::max(right - left, 0), color);
}

// The space column after the last character is left out: two characters at scale 1 are 2 * 6 - 1 =
// 11 pixels wide.
int TextWidth(const std::string &text, int scale) {
    return text.empty() ? 0 : (int(text.size()) * kCellWidth - 1) * scale;
}

int LineHeight(int scale) {
    return kCellHeight * scale;
}

void DrawText(Raster &raster, int x, int y, const std::string &text, int scale, uint8_t color) {
    // Each byte takes a cell of its own, so a character of several UTF-8 bytes takes several.
    for (unsigned char c : text) {
        const uint8_t *rows = GlyphRows(c);
        for (int row = 0; row < kGlyphRows; ++row)
            for (int column = 0; column < kGlyphColumns; ++column)
                if (rows[row] & (1u << (kGlyphColumns - 1 - column)))
                    FillRect(raster, x + column * scale, y + row * scale, scale, scale, color);
        x += kCellWidth * scale;
    }
}

namespace {

void PutBigEndian(std::string &out, uint32_t value) {
    // PNG stores numbers with the highest byte first: 640 (0x280) becomes 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

void PutChunk(std::string &out, const char type[4], const std::string &data) {
    // The length counts the data alone, while the checksum further down covers the type and the
    // data.
    PutBigEndian(out, uint32_t(data.size()));
    // An offset and not a pointer, because the appends may move the string's memory.
    const size_t typeAt = out.size();
    out.append(type, 4);
    out += data;
    const auto *bytes = reinterpret_cast<const Bytef *>(out.data() + typeAt);
    PutBigEndian(out, uint32_t(crc32(crc32(0, nullptr, 0), bytes, uInt(4 + data.size()))));
}

// Each row after its filter byte (none), deflated as one stream.
std::string CompressedRows(const Raster &raster) {
    // Zeroed fields make zlib use its own allocation functions.
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    std::string out;
    std::vector<Bytef> buffer(1 << 16);
    // Repeats for as long as deflate fills the whole buffer, since more output may then be
    // waiting; leftover room means that the input has been taken.
    auto drain = [&](int flush) {
        do {
            stream.next_out = buffer.data();
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(reinterpret_cast<const char *>(buffer.data()),
                       buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    Bytef filter = 0;
    for (int row = 0; row < raster.height; ++row) {
        stream.next_in = &filter;
        stream.avail_in = 1;
        drain(Z_NO_FLUSH);
        stream.next_in = const_cast<Bytef *>(raster.pixels.data() + size_t(row) * raster.width);
        stream.avail_in = uInt(raster.width);
        drain(Z_NO_FLUSH);
    }
    // Writes out what deflate still holds and ends the stream, so it has to follow the last row.
    drain(Z_FINISH);
    deflateEnd(&stream);
    return out;
}

} // namespace

std::string EncodePng(const Raster &raster) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutBigEndian(header, uint32_t(raster.width));
    PutBigEndian(header, uint32_t(raster.height));
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x03\x00\x00\x00", 5); // 8 bits, indexed, deflate, no interlace
    PutChunk(png, "IHDR", header);
    std::string palette;
    for (const Rgb &color : raster.palette)
        palette += {char(color.r), char(color.g), char(color.b)};
    // PNG wants the palette after IHDR and before the image data.
    PutChunk(png, "PLTE", palette);
    PutChunk(png, "IDAT", CompressedRows(raster));
    PutChunk(png, "IEND", "");
    return png;
}
