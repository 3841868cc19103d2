// PNG decoding on libpng, safe against hostile files.
//
// libpng reports errors by longjmp to the setjmp in RunGuarded. That function and the
// libpng calls below it are plain C: no object with a destructor lives across the jump, and
// everything that must be released afterwards sits in the PngRead record, not in locals.
// Sizes are capped (DOVO_MAX_SIDE per side, DOVO_MAX_PNG_PIXELS in all) before any picture
// memory is taken. What a file claims never sizes a block: libpng's allocator refuses any
// block above kLibpngBlockMax, its benign errors (such as a chunk longer than the chunk cap)
// are errors, and every ancillary chunk but tRNS is skipped unread, so a decode takes memory
// in proportion to the picture's pixels. Paths are opened without blocking and must name a
// regular file: a FIFO, a device or a directory is refused at once.

#include "dovo_png.h"

#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/dovo.h"
#include "dovo_file.h"

namespace {

// Bytes libpng may allocate for one ancillary chunk (text, profiles): far beyond any sane
// file, far below what a hostile one could ask for.
constexpr png_alloc_size_t kChunkMallocMax = 8u << 20;
// Largest block libpng may take: a chunk at the cap, and far more than the row buffers of the
// widest picture (8 bytes per pixel of DOVO_MAX_SIDE) and the inflater's window.
constexpr png_alloc_size_t kLibpngBlockMax = kChunkMallocMax + 4096;
constexpr size_t kSignatureBytes = 8;

struct PngRead {
    // Source: a file or bytes in memory.
    FILE *file;
    const uint8_t *data;
    size_t size;
    size_t offset;
    // libpng state and the picture, released by FinishRead.
    png_structp png;
    png_infop info;
    uint8_t *pixels;
    png_bytep *rows;
    int width;
    int height;
};

void OnPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}  // the engine does not log

png_voidp CappedMalloc(png_structp, png_alloc_size_t size) {
    return size <= kLibpngBlockMax ? malloc(size) : nullptr;  // libpng turns null into an error
}
void CappedFree(png_structp, png_voidp block) {
    free(block);
}

// Reads from the file or memory; running dry is a truncated file, an error.
void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
    PngRead *r = (PngRead *)png_get_io_ptr(png);
    if (r->file) {
        if (fread(out, 1, count, r->file) != count) {
            png_error(png, "truncated");
        }
        return;
    }
    if (count > r->size - r->offset) {
        png_error(png, "truncated");
    }
    memcpy(out, r->data + r->offset, count);
    r->offset += count;
}

bool SizeAllowed(png_uint_32 width, png_uint_32 height) {
    return width > 0 && height > 0 && width <= DOVO_MAX_SIDE && height <= DOVO_MAX_SIDE &&
           (uint64_t)width * height <= DOVO_MAX_PNG_PIXELS;
}

// Asks libpng for 8-bit BGRA whatever the file holds.
void RequestArgb(png_structp png, png_infop info) {
    int colorType = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16) {
        png_set_scale_16(png);
    }
    png_set_expand(png);  // palette -> RGB, grey below 8 bits -> 8 bits, tRNS -> alpha
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// The part of the read that libpng may leave by longjmp. 0 on success.
int RunGuarded(PngRead *r, bool headerOnly) {
    if (setjmp(png_jmpbuf(r->png))) {
        return 1;
    }
    png_set_read_fn(r->png, r, ReadBytes);
    png_set_user_limits(r->png, DOVO_MAX_SIDE, DOVO_MAX_SIDE);
    png_set_chunk_malloc_max(r->png, kChunkMallocMax);
    png_set_benign_errors(r->png, 0);
    // A negative count skips every chunk but IHDR, PLTE, tRNS, IDAT and IEND.
    png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_sig_bytes(r->png, (int)kSignatureBytes);
    png_read_info(r->png, r->info);
    png_uint_32 width = png_get_image_width(r->png, r->info);
    png_uint_32 height = png_get_image_height(r->png, r->info);
    if (!SizeAllowed(width, height)) {
        return 1;
    }
    r->width = (int)width;
    r->height = (int)height;
    if (headerOnly) {
        return 0;
    }
    RequestArgb(r->png, r->info);
    size_t rowBytes = (size_t)width * 4;
    if (png_get_rowbytes(r->png, r->info) != rowBytes) {
        return 1;
    }
    r->pixels = (uint8_t *)malloc(rowBytes * height);
    r->rows = (png_bytep *)malloc(sizeof(png_bytep) * height);
    if (!r->pixels || !r->rows) {
        return 1;
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        r->rows[y] = r->pixels + rowBytes * y;
    }
    png_read_image(r->png, r->rows);
    png_read_end(r->png, nullptr);  // checks the rest of the file: a cut-off file fails here
    return 0;
}

// Signature check, then the guarded read; releases libpng and, on failure, the picture.
bool RunRead(PngRead *r, bool headerOnly) {
    png_byte signature[kSignatureBytes];
    bool haveSignature;
    if (r->file) {
        haveSignature = fread(signature, 1, kSignatureBytes, r->file) == kSignatureBytes;
    } else {
        haveSignature = r->size >= kSignatureBytes;
        if (haveSignature) {
            memcpy(signature, r->data, kSignatureBytes);
            r->offset = kSignatureBytes;
        }
    }
    if (!haveSignature || png_sig_cmp(signature, 0, kSignatureBytes) != 0) {
        return false;
    }
    r->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, r, OnPngError, OnPngWarning, r, CappedMalloc, CappedFree);
    r->info = r->png ? png_create_info_struct(r->png) : nullptr;
    bool ok = r->info && RunGuarded(r, headerOnly) == 0;
    png_destroy_read_struct(r->png ? &r->png : nullptr, r->info ? &r->info : nullptr, nullptr);
    free(r->rows);
    r->rows = nullptr;
    if (!ok) {
        free(r->pixels);
        r->pixels = nullptr;
    }
    return ok;
}

// Reads the file at `path` into `r`.
bool RunFileRead(const char *path, bool headerOnly, PngRead *r) {
    *r = {};
    r->file = path ? dovo::OpenRegularFile(path) : nullptr;
    if (!r->file) {
        return false;
    }
    bool ok = RunRead(r, headerOnly);
    fclose(r->file);
    r->file = nullptr;
    return ok;
}

void HandOver(const PngRead &r, dovo::ArgbImage *image) {
    image->pixels = r.pixels;  // the caller frees it now
    image->width = r.width;
    image->height = r.height;
}

}  // namespace

namespace dovo {

bool DecodePngFile(const char *path, ArgbImage *image) {
    PngRead r;
    if (!image || !RunFileRead(path, false, &r)) {
        return false;
    }
    HandOver(r, image);
    return true;
}

bool DecodePngMemory(const uint8_t *data, size_t size, ArgbImage *image) {
    if (!data || !image) {
        return false;
    }
    PngRead r = {};
    r.data = data;
    r.size = size;
    if (!RunRead(&r, false)) {
        return false;
    }
    HandOver(r, image);
    return true;
}

bool ReadPngSize(const char *path, int *width, int *height) {
    PngRead r;
    if (!width || !height || !RunFileRead(path, true, &r)) {
        return false;
    }
    *width = r.width;
    *height = r.height;
    return true;
}

}  // namespace dovo
