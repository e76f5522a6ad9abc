// Showing an image: the delta applier XORs one delta into the record's image (from the memory block
// of a memory load, or through the reader from the file), takes over the settings of the image it
// produces, and draws the changed rectangle; the palette functions and the drawing into the window.
#include <algorithm>
#include <cstring>

#include "win/rov/rov_internal.h"

namespace rovlib {

// ---- Palette functions.
void triplets_to_palette(PALETTEENTRY* out, const uint8_t* rgb) {
    for (int i = 0; i < 256; ++i) {
        out[i].peRed = rgb[i * 3];
        out[i].peGreen = rgb[i * 3 + 1];
        out[i].peBlue = rgb[i * 3 + 2];
        // AnimatePalette changes only entries that carry PC_RESERVED, so entries 0 and 255 stay
        // fixed. This matches animate_palette, which reaches 1 to 254 at most.
        out[i].peFlags = (i == 0 || i == 255) ? 0 : (PC_RESERVED | PC_NOCOLLAPSE);
    }
}

void palette_to_triplets(uint8_t* rgb, const PALETTEENTRY* in) {
    for (int i = 0; i < 256; ++i) {
        rgb[i * 3] = in[i].peRed;
        rgb[i * 3 + 1] = in[i].peGreen;
        rgb[i * 3 + 2] = in[i].peBlue;
    }
}

// Compares colours only and returns 1 at the first difference. peFlags stay out of it, since the
// stored triplets have no flags to compare with.
int palettes_differ(const PALETTEENTRY* pal, const uint8_t* rgb) {
    for (int i = 0; i < 256; ++i)
        if (pal[i].peRed != rgb[i * 3] || pal[i].peGreen != rgb[i * 3 + 1] || pal[i].peBlue != rgb[i * 3 + 2]) return 1;
    return 0;
}

void animate_palette(HPALETTE pal, const PALETTEENTRY* entries, bool statics) {
    if (!pal) return;
    // With static colours the range is 10 to 245 (10 + 236 = 246 is the first entry left alone),
    // so the ten system colours at each end keep their values. Otherwise 1 to 254 are animated.
    if (statics) AnimatePalette(pal, 10, 236, entries + 10);
    else AnimatePalette(pal, 1, 254, entries + 1);
}

void build_color_table(AnimationRecord* rec, BITMAPINFO* bmi) {
    // The colour table starts right after the 40-byte header, the size decode_key_frame writes to
    // biSize. RGBQUAD stores blue first, hence the field by field copy.
    auto* q = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(bmi) + 40);
    for (int i = 0; i < 256; ++i) {
        q[i].rgbBlue = rec->palette[i].peBlue;
        q[i].rgbGreen = rec->palette[i].peGreen;
        q[i].rgbRed = rec->palette[i].peRed;
        q[i].rgbReserved = 0;
    }
}

void select_palette_fg(HDC hdc, HPALETTE pal) {
    SelectPalette(hdc, pal, FALSE);
    // Unrealizing makes the next RealizePalette map the logical palette afresh; without it GDI
    // could keep the mapping from an earlier realization.
    UnrealizeObject(pal);
    RealizePalette(hdc);
}

void select_palette_bg(HDC hdc, HPALETTE pal) {
    SelectPalette(hdc, pal, TRUE);
    UnrealizeObject(pal);
    RealizePalette(hdc);
}

// Shows a changed palette: the logical palette is animated and an RGB colour table rebuilt.
void show_palette_change(AnimationRecord* rec, HDC) {
    if (rec->color_count > 256) return;
    animate_palette(rec->hpalette, rec->palette, (rec->load_flags & LOAD_STATIC_COLORS) != 0);
    // With DIB_PAL_INDEX the table holds palette indices, not colours, so the animated logical
    // palette is enough and the table must not be overwritten with RGB values.
    if (!(rec->dib_flags & DIB_PAL_INDEX) && rec->bmi_ptr) build_color_table(rec, reinterpret_cast<BITMAPINFO*>(rec->bmi_ptr));
}

// Brings rows top..bottom of the device bitmap up to date from the image (the whole image when
// the bitmap lags behind). `mem` is a memory device context the bitmap is not selected into.
void refresh_bitmap(AnimationRecord* rec, HDC mem, int32_t top, int32_t bottom) {
    if (!rec->bitmap || !rec->image_ptr || !rec->bmi_ptr) return;
    const int32_t h = rec->header.height;
    // A stale bitmap may be wrong in rows outside the request, so the range grows to the whole
    // image. Only then is it right to clear bitmap_stale at the end after a call that asked for a
    // few rows.
    if (rec->bitmap_stale) {
        top = 0;
        bottom = h - 1;
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, h - 1);
    if (top > bottom) return;
    UINT usage = DIB_RGB_COLORS;
    HPALETTE old = 0;
    if (rec->color_count <= 256 && lib().display_colors <= 256) {
        // The record's palette realized in the memory context; palette indices go through it.
        old = SelectPalette(mem, rec->hpalette, FALSE);
        RealizePalette(mem);
        if (rec->dib_flags & DIB_PAL_INDEX) usage = DIB_PAL_COLORS;
    }
    const uint32_t stride = uint32_t(rovcodec::dib_stride(rec->header.width, rec->color_count));
    // The DIB is stored bottom row first, so scan lines count from the bottom. With h = 200 and
    // rows 10 to 19, start is 180, ten lines are set, and the bits begin 180 strides into the
    // image.
    const UINT start = UINT(h - 1 - bottom);
    SetDIBits(mem, rec->bitmap, start, UINT(bottom - top + 1), rec->image_ptr + size_t(start) * stride,
              reinterpret_cast<const BITMAPINFO*>(rec->bmi_ptr), usage);
    if (old) SelectPalette(mem, old, TRUE);
    rec->bitmap_stale = 0;
}

// Tries the whole blit first and, when GDI refuses it, halves source and destination rows and
// tries each half, down to a single source row. For example 100 rows onto 200 become two blits of
// 50 onto 100. The second half takes the remainder of an odd height, and it is attempted even when
// the first half failed.
BOOL stretch_banded(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
    if (StretchBlt(dst, x, y, w, h, src, sx, sy, sw, sh, rop)) return TRUE;
    if (sh < 2) return FALSE;
    BOOL a = stretch_banded(dst, x, y, w, h / 2, src, sx, sy, sw, sh / 2, rop);
    BOOL b = stretch_banded(dst, x, y + h / 2, w, h - h / 2, src, sx, sy + sh / 2, sw, sh - sh / 2, rop);
    return a && b;
}

void blit_to_window(AnimationRecord* rec, HDC hdc, HWND window, int x, int y, int w, int h, int palflag) {
    // With custom drawing the callback gets the requested rectangle unclipped, right and bottom
    // exclusive, and nothing else is drawn here. apply_delta relies on this to pass an empty
    // rectangle for a change of palette alone.
    if (rec->load_flags & LOAD_CUSTOM_DRAW) {
        RECT r{x, y, x + w, y + h};
        if (rec->draw_callback) rec->draw_callback(rec, &r, WORD(palflag));
        return;
    }
    const int W = rec->header.width, H = rec->header.height;
    // The request is first clipped to the image.
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The last column and row are inclusive from here on. A request with x = -5 and w = 20 becomes
    // columns 0 to 14.
    int x1 = std::min(x + w - 1, W - 1), y1 = std::min(y + h - 1, H - 1);
    if (x0 > x1 || y0 > y1 || !rec->image_ptr || !rec->bmi_ptr) return;
    RECT cr;
    GetClientRect(window, &cr);
    const int cw = cr.right - cr.left, ch = cr.bottom - cr.top;
    const int ox = rec->origin_x, oy = rec->origin_y;
    const bool small = rec->color_count <= 256 && lib().display_colors <= 256;
    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(rec->bmi_ptr);

    if (rec->stretch || rec->zoom > 1) {
        HDC mem = CreateCompatibleDC(hdc);
        if (!mem) return;
        // This has to come before the SelectObject below, because SetDIBits needs a bitmap that is
        // not selected into a device context.
        if (rec->bitmap_stale) refresh_bitmap(rec, mem, 0, H - 1);
        HGDIOBJ old_bmp = SelectObject(mem, rec->bitmap);
        if (small) {
            if (rec->dib_flags & DIB_PAL_INDEX) {
                select_palette_bg(mem, lib().shared_palette);
                select_palette_bg(hdc, lib().shared_palette);
            } else {
                select_palette_bg(mem, rec->hpalette);
                select_palette_fg(hdc, rec->hpalette);
            }
        }
        SetStretchBltMode(mem, COLORONCOLOR);
        SetStretchBltMode(hdc, COLORONCOLOR);
        if (rec->stretch) {
            // Stretching ignores the clipped request and redraws the whole client area, since a
            // changed image rectangle need not fall on whole window pixels.
            stretch_banded(hdc, 0, 0, cw + 1, ch + 1, mem, 0, 0, W, H, SRCCOPY);
        } else {
            const int z = rec->zoom;
            // Turns the visible part of the window into image columns and rows. With zoom 2,
            // origin -10 and a client width of 100, c0 is 5 and c1 is 55; column 5 is then drawn
            // at -10 + 5 * 2 = 0.
            const int c0 = -ox / z, c1 = (cw - ox) / z, r0 = -oy / z, r1 = (ch - oy) / z;
            const int fx = std::max(x0, c0), lx = std::min(x1, c1), fy = std::max(y0, r0), ly = std::min(y1, r1);
            if (fx <= lx && fy <= ly) {
                const int cols = lx - fx + 1, rows = ly - fy + 1;
                stretch_banded(hdc, ox + fx * z, oy + fy * z, cols * z, rows * z, mem, fx, fy, cols, rows, SRCCOPY);
            }
        }
        // The bitmap must leave the context before the context is deleted, and the next
        // refresh_bitmap also needs it unselected.
        SelectObject(mem, old_bmp);
        DeleteDC(mem);
        return;
    }
    const int fx = std::max(x0, -ox), lx = std::min(x1, cw - ox), fy = std::max(y0, -oy), ly = std::min(y1, ch - oy);
    if (fx > lx || fy > ly) return;
    const int cols = lx - fx + 1, rows = ly - fy + 1;
    UINT usage = DIB_RGB_COLORS;
    if (lib().display_colors <= 256) {
        if (rec->dib_flags & DIB_PAL_INDEX) {
            select_palette_bg(hdc, lib().shared_palette);
            usage = DIB_PAL_COLORS;
        } else if (rec->hpalette) {
            select_palette_fg(hdc, rec->hpalette);
        }
    }
    // The source y counts from the bottom of the DIB. With H = 200, fy = 10 and 20 rows it is 170.
    // All H scan lines are handed over, so the first scan line is 0 and the image pointer needs no
    // offset.
    SetDIBitsToDevice(hdc, ox + fx, oy + fy, cols, rows, fx, H - fy - rows, 0, UINT(H), rec->image_ptr, bmi, usage);
}

// ---- The delta applier.
void apply_delta(HWND window, AnimationRecord* rec, int32_t k, int32_t s, uint16_t step_flags) {
    // Entry k supplies the delta bytes and entry s the settings, so the two may differ. Both may
    // run up to N + E; k + 1 is still a table entry, because the loader allocates one closing
    // entry after the last delta.
    if (!rec->image_ptr || !rec->frame_table) return;
    const int32_t N = rec->header.frames, E = rec->header.extra;
    if (k < 1 || k > N + E || s < 0 || s > N + E) return;
    FrameEntry* tab = frame_entries(rec);
    if (!tab) return;
    const FrameEntry& dk = tab[k];
    const FrameEntry& es = tab[s];
    rovcodec::ChangeRect rect;
    rect.reset();

    HDC hdc = GetDC(window);
    HDC mem = hdc ? CreateCompatibleDC(hdc) : 0;

    // The settings become current before the timer, sound and callback steps, which read them from
    // the record. The references dk and es point into the locked table and end with the
    // GlobalUnlock below.
    rec->cur_loop = es.loop;
    rec->cur_delay = es.delay;
    rec->cur_sound = es.sound;
    rec->cur_repeat = es.repeat;
    rec->cur_event = es.event;
    if (!(rec->load_flags & LOAD_KEEP_VOLUME)) {
        rec->cur_volume = es.volume;
        rec->cur_pan = es.pan;
    }
    if ((step_flags & STEP_TIMER) && !(rec->play_mode & PLAY_FULL_SPEED)) {
        // The speed shifts the entry's delay and the sum is held to 1 to 4095: a delay of 100 with
        // a speed of -120 arms 1, not a negative interval.
        int32_t d = int32_t(rec->cur_delay) + rec->speed;
        arm_timer(rec, uint32_t(std::clamp(d, 1, 4095)));
    }
    rovcodec::Image img = record_image(rec);
    bool changed = false;
    if (rec->color_count <= 256) {
        // The comparison must precede triplets_to_palette, which overwrites the palette it
        // compares against. A difference met on a step that does not show palettes is kept in
        // palette_pending, and the next drawing step counts it as a change even if its own colours
        // are equal.
        const bool differ = palettes_differ(rec->palette, es.colors) != 0;
        const bool draws = (step_flags & STEP_TIMER) && !(step_flags & STEP_KEEP_PALETTE);
        if (draws) {
            changed = differ || rec->palette_pending;
            rec->palette_pending = 0;
        } else if (differ) {
            rec->palette_pending = 1;
        }
        triplets_to_palette(rec->palette, es.colors);
        // With an RGB table the pixels are drawn through the colours themselves, so the first and
        // last rows are added and the rectangle covers the whole image on each such step.
        if (!(rec->dib_flags & DIB_PAL_INDEX)) rect.add(0, img.width - 1, 0), rect.add(0, img.width - 1, img.height - 1);
    }
    if ((step_flags & STEP_SOUND) && rec->cur_sound != -1) play_slot(rec, rec->cur_sound, rec->cur_repeat);
    if (step_flags & STEP_SOUND) {
        set_record_volume(rec, rec->cur_volume);
        set_record_pan(rec, rec->cur_pan);
    }
    // The callback runs with the new settings in the record, but the image still shows the state
    // before this delta, and the frame table is locked.
    if (rec->cur_event != -1 && rec->event_callback) rec->event_callback(rec, WORD(rec->cur_event));

    rovcodec::DeltaEnd end;
    if (rec->delta_block) {
        // The delta runs up to the next entry's data, which for the last delta is the closing
        // entry. A null or reversed range is turned into an empty one.
        rovcodec::MemSource src{dk.data, tab[k + 1].data};
        if (!src.p || !src.end || src.end < src.p) src.end = src.p;
        end = rovcodec::apply_delta_chunks(src, img, rect);
    } else if (rec->file != HFILE_ERROR) {
        // The refill size is the delta's length, so a short delta comes in with one read that does
        // not run into its neighbour. A length of 0 makes start_reader fall back to its maximum.
        // The seek follows start_reader, which only empties the buffer.
        int32_t size = dk.length > 32000 ? 32000 : int32_t(dk.length);
        if (start_reader(rec, size) && reader_seek(rec, dk.offset)) {
            ReaderSource src{rec};
            end = rovcodec::apply_delta_chunks(src, img, rect);
        } else {
            end = rovcodec::DeltaEnd::NoDraw;
        }
    } else {
        // A memory source indexed by the disk scan: the offsets are positions in the memory image.
        const uint64_t from = std::min<uint64_t>(dk.offset, rec->memory_size);
        // The sum is formed in 64 bits so offset plus length cannot wrap, and both ends are held
        // to the memory image.
        const uint64_t to = std::min<uint64_t>(uint64_t(dk.offset) + dk.length, rec->memory_size);
        rovcodec::MemSource src{rec->mem_base + from, rec->mem_base + to};
        end = rovcodec::apply_delta_chunks(src, img, rect);
    }
    GlobalUnlock(rec->frame_table);
    if (rect.left < 0) rect.left = 0;
    if (rect.top < 0) rect.top = 0;
    if (rect.right > img.width - 1) rect.right = img.width - 1;
    if (rect.bottom > img.height - 1) rect.bottom = img.height - 1;

    const bool draw = (step_flags & STEP_TIMER) && end != rovcodec::DeltaEnd::NoDraw && hdc;
    if (!draw) {
        // Nothing reaches the screen here, so the debt is recorded: the bitmap lags behind the
        // image, and a palette change cleared from palette_pending above is put back.
        if (!rect.empty()) rec->bitmap_stale = 1;
        if (changed) rec->palette_pending = 1;
    } else if (rec->load_flags & LOAD_CUSTOM_DRAW) {
        if (changed) show_palette_change(rec, hdc);
        if (!rect.empty())
            blit_to_window(rec, hdc, window, rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1,
                           changed);
        else if (changed)
            blit_to_window(rec, hdc, window, 0, 0, 0, 0, 1);
    } else if (!rect.empty()) {
        if (rec->stretch || rec->zoom > 1) {
            if (changed && !(rec->dib_flags & DIB_PAL_INDEX) && rec->bmi_ptr)
                build_color_table(rec, reinterpret_cast<BITMAPINFO*>(rec->bmi_ptr));
            // The stretched blit copies from the device bitmap, so its rows are updated first. The
            // colour table has to be rebuilt before that, since SetDIBits converts the pixels
            // through it.
            refresh_bitmap(rec, mem, rect.top, rect.bottom);
        } else {
            if (changed) show_palette_change(rec, hdc);
            else if (rec->color_count <= 256 && lib().display_colors <= 256) {
                if (rec->dib_flags & DIB_PAL_INDEX) select_palette_bg(hdc, lib().shared_palette);
                else select_palette_fg(hdc, rec->hpalette);
            }
            // The unzoomed path draws straight from the DIB and leaves the device bitmap behind;
            // the flag makes a later stretched or zoomed draw refresh all of it.
            rec->bitmap_stale = 1;
        }
        blit_to_window(rec, hdc, window, rect.left, rect.top, rect.right - rect.left + 1, rect.bottom - rect.top + 1, 0);
    } else if (changed) {
        show_palette_change(rec, hdc);
    }
    if (mem) DeleteDC(mem);
    if (hdc) ReleaseDC(window, hdc);
}

}  // namespace rovlib
