// Images, bitmap contexts, application icons and bitmap representations.
#include "images.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "macos_sys/appkit.hpp"
#include "macos_sys/core_graphics.hpp"
#include "runtime.hpp"

namespace sim {

namespace {

// Keeps the image alive on its own: the constructor takes a reference and drop_contents gives it
// back, so a provider stays usable after its caller has released the image.
struct DataProvider : Object {
    static constexpr Kind kKind = Kind::DataProvider;
    explicit DataProvider(Image* i) : Object(kKind), image(i) { retain_object(i); }
    void drop_contents() override {
        release_object(image);
        image = nullptr;
    }
    Image* image;
};

// Carries no data; CGBitmapContextCreate just checks that it was handed an object of this kind.
struct ColorSpace : Object {
    static constexpr Kind kKind = Kind::ColorSpace;
    ColorSpace() : Object(kKind) {}
};

// Pixels are packed RGBA, four bytes each, with row 0 at the top. CGContextDrawImage does the flip
// from bottom-left coordinates.
struct Context : Object {
    static constexpr Kind kKind = Kind::Context;
    Context() : Object(kKind) {}
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// An icon holds no pixels, just a size and a seed. They travel through NSImage_TIFFRepresentation
// as bytes, and NSBitmapImageRep_imageRepWithData turns them into a drawable image.
struct NSImageObject : Object {
    static constexpr Kind kKind = Kind::NSImage;
    NSImageObject() : Object(kKind) {}
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t seed = 0;
    bool has_tiff = true;
};

// Owns one reference to its image, whichever function built it. The null test is needed because
// CFRelease must not be given null.
struct BitmapRep : Object {
    static constexpr Kind kKind = Kind::BitmapRep;
    BitmapRep() : Object(kKind) {}
    void drop_contents() override {
        if (image) sys::CFRelease(image);
        image = nullptr;
    }
    sys::CGImageRef image = nullptr;  // owned
};

// Scrambles the seed so that neighbouring seeds give unrelated colours. Each step can be undone,
// so no two seeds share a result, though pixel() uses just the low 24 bits. Zero stays zero, which
// makes seed 0 a black picture.
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}

// "SIMTIFF" + width, height, seed: the stand-in's own TIFF representation.
constexpr char kTiffMagic[8] = {'S', 'I', 'M', 'T', 'I', 'F', 'F', 0};

}  // namespace

// Copies from the buffer when there is one, otherwise computes the colour from the seed and
// position. Nothing is bounds-checked: x must be below width and y below height, or the buffer
// read runs past its end.
void Image::pixel(uint32_t x, uint32_t y, uint8_t out[4]) const {
    if (pixels) {
        size_t at = (static_cast<size_t>(y) * width + x) * 4;
        std::memcpy(out, pixels->data() + at, 4);
        return;
    }
    // A window-like picture: a title bar, a body in the seed's colour and a
    // diagonal stripe, so that scaled copies and crops differ visibly.
    uint32_t c = mix(seed);
    // Dividing by the scale puts the layout in points, so the picture keeps its proportions at any
    // density: at scale 2 the 28-point title bar covers pixel rows 0 to 55.
    auto py = static_cast<uint32_t>(y / scale);
    auto px = static_cast<uint32_t>(x / scale);
    uint8_t r = static_cast<uint8_t>(c >> 16), g = static_cast<uint8_t>(c >> 8), b = static_cast<uint8_t>(c);
    if (py < 28) {
        r = static_cast<uint8_t>(r / 2);
        g = static_cast<uint8_t>(g / 2);
        b = static_cast<uint8_t>(b / 2);
    } else if ((px + py) % 64 < 4) {
        // The stripe is 4 points wide and repeats every 64 along x + y. At py 30, px 34 to 37 are
        // light, since their sums are 64 to 67.
        r = g = b = 0xF0;
    }
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = 0xFF;
}

Image* make_seeded_image(uint32_t width, uint32_t height, uint32_t seed, double scale) {
    auto* image = new Image();
    image->width = width;
    image->height = height;
    image->seed = seed;
    image->scale = scale;
    return image;
}

}  // namespace sim

namespace sys {

CFTypeID CGImageGetTypeID() { return static_cast<CFTypeID>(sim::Kind::Image); }

size_t CGImageGetWidth(CGImageRef image) {
    auto* i = sim::as<sim::Image>(image);
    return i ? i->width : 0;
}

size_t CGImageGetHeight(CGImageRef image) {
    auto* i = sim::as<sim::Image>(image);
    return i ? i->height : 0;
}

size_t CGImageGetBitsPerComponent(CGImageRef image) { return sim::as<sim::Image>(image) ? 8 : 0; }

// Rows have no padding, matching the bytes CGDataProviderCopyData returns: an image 100 pixels
// wide has 400 bytes per row.
size_t CGImageGetBytesPerRow(CGImageRef image) {
    auto* i = sim::as<sim::Image>(image);
    return i ? static_cast<size_t>(i->width) * 4 : 0;
}

CGDataProviderRef CGImageGetDataProvider(CGImageRef image) {
    auto* i = sim::as<sim::Image>(image);
    if (!i) return nullptr;
    // Autoreleased because a Get function hands its caller nothing to release. Each call makes a
    // new provider.
    return static_cast<CGDataProviderRef>(sim::autorelease(sim::ref<CGDataProviderRef>(new sim::DataProvider(i))));
}

// The caller owns the returned data. A seeded image is rendered here pixel by pixel, so its cost
// grows with the area; a buffered one is copied whole.
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider) {
    sim::enter("CGDataProviderCopyData");
    auto* p = sim::as<sim::DataProvider>(provider);
    if (!p || !p->image || p->image->unreadable) return nullptr;
    const sim::Image& i = *p->image;
    std::vector<uint8_t> bytes(static_cast<size_t>(i.width) * i.height * 4);
    if (i.pixels) {
        bytes = *i.pixels;
    } else {
        for (uint32_t y = 0; y < i.height; ++y) {
            for (uint32_t x = 0; x < i.width; ++x) i.pixel(x, y, &bytes[(static_cast<size_t>(y) * i.width + x) * 4]);
        }
    }
    return sim::ref<CFDataRef>(new sim::Data(std::move(bytes)));
}

void CGImageRelease(CGImageRef image) {
    if (image) CFRelease(image);
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
    sim::enter("CGColorSpaceCreateDeviceRGB");
    return sim::ref<CGColorSpaceRef>(new sim::ColorSpace());
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
    if (space) CFRelease(space);
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bits_per_component,
                                   size_t bytes_per_row, CGColorSpaceRef space, CGBitmapInfo bitmap_info) {
    sim::enter("CGBitmapContextCreate");
    // Accepts just the one layout the drawing code handles: its own memory, 8-bit premultiplied
    // RGBA. A row length of 0 leaves the choice to the context, and rows are stored packed
    // whatever larger value is passed. The side limit keeps the buffer at 1.6 billion bytes or
    // less.
    if (data || width == 0 || height == 0 || width > 20000 || height > 20000 || bits_per_component != 8 ||
        (bytes_per_row != 0 && bytes_per_row < width * 4) || !sim::as<sim::ColorSpace>(space) ||
        bitmap_info != kCGImageAlphaPremultipliedLast) {
        return nullptr;
    }
    auto* c = new sim::Context();
    c->width = static_cast<uint32_t>(width);
    c->height = static_cast<uint32_t>(height);
    // All zeros is transparent black, which is what remains wherever no image is drawn.
    c->pixels.assign(width * height * 4, 0);
    return sim::ref<CGContextRef>(c);
}

// Walks the context's pixels, not the image's, so enlarging leaves no gaps. Covered pixels are
// replaced, not blended, and those outside the rectangle keep their value.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image) {
    sim::enter("CGContextDrawImage");
    auto* c = sim::as<sim::Context>(context);
    auto* i = sim::as<sim::Image>(image);
    if (!c || !i || i->width == 0 || i->height == 0 || rect.size.width <= 0 || rect.size.height <= 0) return;
    // Nearest-neighbour scaling of the image into the rectangle (origin at
    // the bottom left, as in Core Graphics).
    for (uint32_t y = 0; y < c->height; ++y) {
        double cy = (c->height - 1 - y) + 0.5;  // flip to bottom-left origin
        // v is the height within the rectangle, 0 at its bottom edge. With context, rectangle and
        // image all 4 high, row 0 gives cy 3.5, v 0.875 and source row 0, so the top stays on top.
        double v = (cy - rect.origin.y) / rect.size.height;
        if (v < 0 || v >= 1) continue;
        auto sy = static_cast<uint32_t>((1.0 - v) * i->height);
        // When v is exactly 0 the product equals the image height, one row too far.
        if (sy >= i->height) sy = i->height - 1;
        for (uint32_t x = 0; x < c->width; ++x) {
            double u = (x + 0.5 - rect.origin.x) / rect.size.width;
            if (u < 0 || u >= 1) continue;
            auto sx = static_cast<uint32_t>(u * i->width);
            if (sx >= i->width) sx = i->width - 1;
            i->pixel(sx, sy, &c->pixels[(static_cast<size_t>(y) * c->width + x) * 4]);
        }
    }
}

CGImageRef CGBitmapContextCreateImage(CGContextRef context) {
    sim::enter("CGBitmapContextCreateImage");
    auto* c = sim::as<sim::Context>(context);
    if (!c) return nullptr;
    auto* i = new sim::Image();
    i->width = c->width;
    i->height = c->height;
    // The pixels are copied, so drawing into the context later does not change this image.
    i->pixels = std::make_shared<const std::vector<uint8_t>>(c->pixels);
    return sim::ref<CGImageRef>(i);
}

void CGContextRelease(CGContextRef context) {
    if (context) CFRelease(context);
}

// ---- application icons and bitmap representations ----

CFDataRef NSImage_TIFFRepresentation(NSImageRef image) {
    sim::enter("NSImage_TIFFRepresentation");
    auto* i = sim::as<sim::NSImageObject>(image);
    if (!i || !i->has_tiff) return nullptr;
    std::vector<uint8_t> bytes(sim::kTiffMagic, sim::kTiffMagic + 8);
    for (uint32_t v : {i->width, i->height, i->seed}) {
        // Lowest byte first, whatever the machine's own order: a width of 300 is written as 2C 01
        // 00 00. With the 8 magic bytes the result is 20 bytes long.
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    return static_cast<CFDataRef>(sim::autorelease(sim::ref<CFDataRef>(new sim::Data(std::move(bytes)))));
}

NSBitmapImageRepRef NSBitmapImageRep_imageRepWithData(CFDataRef data) {
    sim::enter("NSBitmapImageRep_imageRepWithData");
    const uint8_t* b = CFDataGetBytePtr(data);
    // The length test comes before memcmp so that short data is not read past its end.
    if (b && CFDataGetLength(data) > 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) {
        sim::Image* decoded = sim::decode_png_image(b, static_cast<size_t>(CFDataGetLength(data)));
        if (!decoded) return nullptr;
        auto* rep = new sim::BitmapRep();
        // The decoder's image arrives owned, so the rep takes that reference over without a
        // retain.
        rep->image = sim::ref<CGImageRef>(decoded);
        return static_cast<NSBitmapImageRepRef>(sim::autorelease(sim::ref<NSBitmapImageRepRef>(rep)));
    }
    // Exactly 20 bytes are required, which keeps the last le32 read, bytes 16 to 19, in range.
    if (!b || CFDataGetLength(data) != 20 || std::memcmp(b, sim::kTiffMagic, 8) != 0) return nullptr;
    auto le32 = [&](int at) {
        // Widening before the shift matters: a byte of 0x80 or more shifted by 24 would not fit a
        // signed int.
        return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
               (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    };
    uint32_t w = le32(8), h = le32(12), seed = le32(16);
    if (w == 0 || h == 0 || w > 4096 || h > 4096) return nullptr;
    auto* rep = new sim::BitmapRep();
    rep->image = sim::ref<CGImageRef>(sim::make_seeded_image(w, h, seed, 1.0));
    return static_cast<NSBitmapImageRepRef>(sim::autorelease(sim::ref<NSBitmapImageRepRef>(rep)));
}

// Unlike imageRepWithData, the result is not autoreleased; the caller must release it. The retain
// pairs with the release in drop_contents, leaving the caller's own reference untouched.
NSBitmapImageRepRef NSBitmapImageRep_initWithCGImage(CGImageRef image) {
    sim::enter("NSBitmapImageRep_initWithCGImage");
    if (!sim::as<sim::Image>(image)) return nullptr;
    auto* rep = new sim::BitmapRep();
    CFRetain(image);
    rep->image = image;
    return sim::ref<NSBitmapImageRepRef>(rep);
}

// The image is lent, not retained: it stays the rep's, and a caller who needs it longer must
// retain it.
CGImageRef NSBitmapImageRep_CGImage(NSBitmapImageRepRef rep) {
    auto* r = sim::as<sim::BitmapRep>(rep);
    return r ? r->image : nullptr;
}

int64_t NSBitmapImageRep_pixelsWide(NSBitmapImageRepRef rep) {
    auto* r = sim::as<sim::BitmapRep>(rep);
    return r ? static_cast<int64_t>(CGImageGetWidth(r->image)) : 0;
}

int64_t NSBitmapImageRep_pixelsHigh(NSBitmapImageRepRef rep) {
    auto* r = sim::as<sim::BitmapRep>(rep);
    return r ? static_cast<int64_t>(CGImageGetHeight(r->image)) : 0;
}

}  // namespace sys

namespace sim {

// With has_tiff false the icon still exists, but NSImage_TIFFRepresentation returns null for it,
// which lets a caller's fallback be exercised.
sys::NSImageRef make_icon(uint32_t width, uint32_t height, uint32_t seed, bool has_tiff) {
    auto* i = new NSImageObject();
    i->width = width;
    i->height = height;
    i->seed = seed;
    i->has_tiff = has_tiff;
    return ref<sys::NSImageRef>(i);
}

}  // namespace sim
