// Opening and closing: ROVOPEN binds a record to a window and to a ROV file (on disk, chosen with the
// Open dialog when no name is given, or held in memory), checks the header and the prologue, and
// leaves the record ready for ROVLOAD; ROVCLOSE undoes everything that opening, loading and playback
// set up. A failed ROVOPEN undoes its own work, so any non-zero result leaves the record closed.
#include <cstring>
#include <string>

#include "platform/pc/machine.h"
#include "win/rov/rov_internal.h"

namespace rovlib {

// The handle comes in by reference and is zeroed, so a second call on the same field does nothing.
void free_handle(HGLOBAL& h) {
    if (h) GlobalFree(h);
    h = 0;
}

// A non-null pointer counts as proof that the block is locked, so the two must be kept in step: a
// null pointer skips the unlock but the block is still freed. Both are cleared afterwards.
void unlock_free(HGLOBAL& h, uint8_t*& p) {
    if (h) {
        if (p) GlobalUnlock(h);
        GlobalFree(h);
    }
    h = 0;
    p = nullptr;
}

// The magic is the gate: without ROV_MAGIC in the header it returns -5 and frees nothing, so it
// only works once a header has been accepted. Each handle is reset as it goes, which makes a
// repeated call harmless. The sound slot table itself and is_open are left to ROVCLOSE.
int free_record_resources(AnimationRecord* rec) {
    if (rec->header.magic != ROV_MAGIC) return -5;
    if (rec->file != HFILE_ERROR && rec->owns_file) _lclose(rec->file);
    rec->file = HFILE_ERROR;
    rec->owns_file = 0;
    if (rec->hpalette) DeleteObject(rec->hpalette);
    rec->hpalette = 0;
    free_handle(rec->frame_table);
    unlock_free(rec->image, rec->image_ptr);
    if (rec->bitmap) DeleteObject(rec->bitmap);
    rec->bitmap = 0;
    unlock_free(rec->bmi, rec->bmi_ptr);
    // rd_ptr marks a lock on rd_buffer only while that block exists. A record opened from memory
    // has rd_ptr pointing into the caller's image instead, and there the pointer is simply
    // dropped.
    uint8_t* rd = rec->rd_buffer ? rec->rd_ptr : nullptr;
    unlock_free(rec->rd_buffer, rd);
    rec->rd_ptr = nullptr;
    unlock_free(rec->wr_buffer, rec->wr_ptr);
    unlock_free(rec->delta_block, rec->delta_ptr);
    free_sound_slots(rec);
    rec->load_flags = 0;
    rec->loaded = 0;
    return 0;
}

// Clears every handle and pointer the close path frees, so a fresh or reused record never reaches
// a stale or garbage handle.
static void clear_record(AnimationRecord* rec) {
    // These assignments release nothing, so whatever a record still owns has to be freed before it
    // gets here. load_flags and memory_size are left alone because they are input from the caller.
    rec->is_open = 0;
    // HFILE_ERROR, not 0, stands for "no file", since 0 is a possible DOS file handle; the close
    // paths test for this value.
    rec->file = HFILE_ERROR;
    rec->out_file = HFILE_ERROR;
    rec->owns_file = 0;
    rec->rd_buffer = rec->wr_buffer = 0;
    rec->rd_ptr = rec->wr_ptr = nullptr;
    rec->rd_count = rec->rd_pos = rec->rd_size = 0;
    rec->wr_size = rec->wr_count = 0;
    rec->bmi = 0;
    rec->bmi_ptr = nullptr;
    rec->bitmap = 0;
    rec->image_size = 0;
    rec->image = 0;
    rec->image_ptr = nullptr;
    rec->hpalette = 0;
    rec->frame_table = 0;
    rec->delta_block = 0;
    rec->delta_ptr = nullptr;
    rec->slots_block = 0;
    rec->sound_slots = nullptr;
    // Both callbacks are dropped on every open, so a caller has to set them after ROVOPEN, not
    // before.
    rec->control_callback = nullptr;
    rec->event_callback = nullptr;
    rec->timer_id = 0;
    rec->tick_count = 0;
    rec->state = 0;
    // With no magic, free_record_resources refuses the record until a header has been read.
    rec->header.magic = 0;
    rec->title[0] = 0;
    rec->saved_proc = 0;
    rec->next = nullptr;
    rec->linked = 0;
    rec->loaded = 0;
    rec->busy = 0;
    rec->close_pending = 0;
    rec->bitmap_stale = 0;
    rec->palette_pending = 0;
    rec->end_sent = 0;
    rec->mem_base = nullptr;
    rec->loop_depth = 0;
}

// Header checks shared by both sources: sizes and colour counts the library can hold.
static bool header_sane(const AnimationHeader& h) {
    if (h.width == 0 || h.height == 0) return false;
    if (h.colors != 2 && h.colors != 16 && h.colors != 256 && h.colors != 32768) return false;
    // The product is taken in 64 bits because a hostile-sized header could wrap 32: a stride of
    // 131072 bytes times 65535 rows is 8589803520, which must fail the cap and not slip under it.
    uint64_t size = rovcodec::dib_stride(h.width, h.colors) * uint64_t(h.height);
    return size <= ROV_IMAGE_CAP;
}

static void set_dib_flags(AnimationRecord* rec) {
    rec->color_count = rec->header.colors;
    rec->dib_flags = DIB_ROWS;
    // The display must be palette based and have at least as many colours as the animation. A
    // 256-colour display qualifies for 2, 16 and 256 colours; a 16-colour display does not for
    // 256, and 32768 colours can never qualify.
    if (lib().display_colors <= 256 && lib().display_colors >= rec->color_count) rec->dib_flags |= DIB_PAL_INDEX;
}

// Reads a title chunk's characters (type byte already read): the first 42 are kept.
static void read_title(AnimationRecord* rec) {
    int n = 0;
    for (;;) {
        int c = read_byte(rec);
        // Stops at the terminating zero and also at a negative result, which is the end of the
        // data.
        if (c <= 0) break;
        // Characters past the limit are still read, so the reader ends up behind the whole title
        // and the next chunk type is found in the right place.
        if (n < int(ROV_TITLE_KEEP)) rec->title[n++] = char(c);
    }
    // n can reach ROV_TITLE_KEEP, so title needs one byte more than that. An empty title chunk
    // leaves the field as it was.
    if (n > 0) rec->title[n] = 0;
}

// The prologue check of a version 6 file, with the reader started at offset 26.
static int check_prologue(AnimationRecord* rec) {
    // Walks the chunks one by one until the first key frame, the end chunk or the end of the data,
    // all of which count as success. Any other result is non-zero, and open_from_file turns them
    // all into -5. Every case must consume exactly its chunk's body, or the next type byte is read
    // from the wrong place.
    for (;;) {
        int type = read_byte(rec);
        switch (type) {
            case -1: case CH_END: case CH_KEY_FRAME: return 0;
            case CH_PALETTE: {
                int n = read_byte(rec);
                if (n < 0) return 1;
                // A count byte of 0 means 256 entries, as 256 does not fit in a byte. At three
                // bytes each, 0 skips 768 bytes and 16 skips 48.
                for (int i = 0; i < (n == 0 ? 256 : n) * 3; ++i) read_byte(rec);
                break;
            }
            case CH_SOUND_FILE: {
                if (read_byte(rec) < 0) return 1;
                // The name ends at a zero byte or after ROV_SOUND_NAME_MAX characters, whichever
                // comes first.
                for (int i = 0; i < int(ROV_SOUND_NAME_MAX); ++i) {
                    int c = read_byte(rec);
                    if (c <= 0) break;
                }
                break;
            }
            case CH_SOUND: {
                int ch = read_byte(rec);
                if (ch < 0) return ROV_PRO_EOF_BODY;
                if (ch != 0) return ROV_PRO_BAD_FIRST;
                if (read_byte(rec) < 0) return ROV_PRO_EOF_SLOT;
                break;
            }
            case CH_VOLUME_PAN: {
                int first = read_byte(rec);
                if (first < 0) return ROV_PRO_EOF_BODY;
                if (first != 0) return ROV_PRO_BAD_FIRST;
                if (read_byte(rec) < 0 || read_byte(rec) < 0) return ROV_PRO_EOF_BODY;
                break;
            }
            case CH_LOOP: {
                // The flags decide the length of the chunk: flags and target are always there,
                // then a jump word and a count word, in that order, if their bits are set. That
                // makes 4 bytes with neither bit and 8 with both.
                int32_t flags = read_word(rec);
                if (flags < 0) return ROV_PRO_EOF_LOOP_FLAGS;
                if (read_word(rec) < 0) return ROV_PRO_EOF_LOOP_TARGET;
                if ((flags & LOOP_JUMP) && read_word(rec) < 0) return ROV_PRO_EOF_LOOP_JUMP;
                if ((flags & LOOP_COUNT) && read_word(rec) < 0) return ROV_PRO_EOF_LOOP_COUNT;
                break;
            }
            case CH_EVENT:
                if (read_byte(rec) < 0) return ROV_PRO_EOF_EVENT;
                break;
            case CH_SOUND_REPEAT: {
                int first = read_byte(rec);
                if (first < 0) return ROV_PRO_EOF_BODY;
                if (first != 0) return ROV_PRO_BAD_FIRST;
                if (read_byte(rec) < 0) return ROV_PRO_EOF_SLOT;
                if (read_byte(rec) < 0) return ROV_PRO_EOF_REPEAT;
                break;
            }
            case CH_TITLE:
                read_title(rec);
                break;
            // An unknown type has no known length, so there is no way to step over it to the next
            // chunk.
            default: return 1;
        }
    }
}

// The current drive and directory ("C:\DIR"), asked of DOS (functions 19h and 47h); "" when DOS
// cannot tell.
static std::string current_directory() {
    pc::Regs r;
    r.ax = 0x1900;
    pc::int86(0x21, r);
    // Function 19h gives the drive as a number from 0, so 2 becomes 'C'.
    const char drive = char('A' + r.al());
    // Function 47h fills a 64-byte buffer with the path, without drive letter or leading
    // backslash; both are added below, so the root comes out as "C:\".
    char dir[64] = {};
    r = pc::Regs{};
    r.ax = 0x4700;
    r.dx = 0;  // the current drive
    r.ds_ptr = dir;
    pc::int86(0x21, r);
    if (r.carry()) return "";
    dir[sizeof dir - 1] = 0;
    return std::string(1, drive) + ":\\" + dir;
}

// Returns -1 if the file cannot be opened, -2 on a short read, -4 for an unsupported header, -5
// for a bad prologue and ROV_ERR_NO_MEMORY if the reader cannot start. It returns at once without
// cleaning up; ROVOPEN closes the file and frees the buffer.
static int open_from_file(AnimationRecord* rec, const char* name) {
    Library& L = lib();
    char drive[3], dir[256], base[256], ext[256], path[256];
    split_path(name, drive, dir, base, ext, sizeof dir);
    // "CLIP" is opened as "CLIP.rov"; a name that has an extension keeps it.
    if (ext[0] == 0) std::strcpy(ext, ".rov");
    make_path(path, sizeof path, drive, dir, base, ext);
    // Stored before the open is tried, so the library remembers the drive and directory even when
    // the open fails.
    std::memcpy(L.path_drive, drive, sizeof drive);
    std::memcpy(L.path_dir, dir, sizeof dir);
    OFSTRUCT of;
    rec->file = OpenFile(path, &of, OF_READ);
    if (rec->file == HFILE_ERROR) return -1;
    rec->owns_file = 1;
    uint8_t buf[ROV_HEADER_SIZE];
    if (_lread(rec->file, buf, ROV_HEADER_SIZE) != ROV_HEADER_SIZE) return -2;
    AnimationHeader& h = rec->header;
    h.magic = rov_get16(buf);
    h.mode = buf[2];
    h.version = buf[3];
    if (h.magic != ROV_MAGIC || (h.version != 5 && h.version != 6)) return -4;
    if (h.version == 5) {
        // The version is only known after a full-size header has been read, so an old file is read
        // again from the start. This also leaves the file position just behind the old,
        // different-sized header.
        if (_llseek(rec->file, 0, 0) != 0 || _lread(rec->file, buf, ROV_OLD_HEADER_SIZE) != ROV_OLD_HEADER_SIZE) return -2;
        h.delay = rov_get16(buf + 4);
        h.frames = rov_get16(buf + 6);
        h.data_size = rov_get32(buf + 8);
        h.hints = 0;
        h.extra = 1;
        h.table_offset = 0;
        // The old header carries no dimensions, so the mode byte chooses them: mode 7, for
        // example, gives 320 by 200 in 256 colours. Other modes are refused.
        switch (h.mode) {
            case 5: h.width = 640, h.height = 350, h.colors = 16; break;
            case 7: h.width = 320, h.height = 200, h.colors = 256; break;
            case 11: h.width = 640, h.height = 480, h.colors = 16; break;
            default: return -4;
        }
    } else {
        h.hints = rov_get16(buf + 4);
        h.delay = rov_get16(buf + 6);
        h.frames = rov_get16(buf + 8);
        h.extra = rov_get16(buf + 10);
        h.width = rov_get16(buf + 12);
        h.height = rov_get16(buf + 14);
        h.colors = rov_get16(buf + 16);
        h.data_size = rov_get32(buf + 18);
        h.table_offset = rov_get32(buf + 22);
        if (!header_sane(h)) return -4;
    }
    if (h.delay == 0) h.delay = ROV_DEFAULT_DELAY;
    if (h.version == 6) {
        if (start_reader(rec, 0) == 0) return ROV_ERR_NO_MEMORY;
        if (check_prologue(rec) != 0) return -5;
        // The check has used up the prologue, so the reader goes back to the first chunk behind
        // the header for whoever reads next.
        if (!reader_seek(rec, ROV_HEADER_SIZE)) return -5;
    }
    set_dib_flags(rec);
    return 0;
}

static int open_from_memory(AnimationRecord* rec, const uint8_t* image) {
    // The image is not copied here: mem_base and rd_ptr point into the caller's memory, which must
    // stay valid while the record is open. No file is involved, so HFILE_ERROR keeps the close
    // paths from closing one.
    rec->file = HFILE_ERROR;
    rec->mem_base = image;
    if (!image || rec->memory_size < ROV_HEADER_SIZE) return -2;
    AnimationHeader h;
    h.magic = rov_get16(image);
    h.mode = image[2];
    h.version = image[3];
    h.hints = rov_get16(image + 4);
    h.delay = rov_get16(image + 6);
    h.frames = rov_get16(image + 8);
    h.extra = rov_get16(image + 10);
    h.width = rov_get16(image + 12);
    h.height = rov_get16(image + 14);
    h.colors = rov_get16(image + 16);
    h.data_size = rov_get32(image + 18);
    h.table_offset = rov_get32(image + 22);
    rec->header = h;
    if (h.magic != ROV_MAGIC || h.version != 6 || !header_sane(h)) return -4;
    if (rec->header.delay == 0) rec->header.delay = ROV_DEFAULT_DELAY;
    rec->rd_ptr = const_cast<uint8_t*>(image) + ROV_HEADER_SIZE;
    // Only a title that is the very first chunk is picked up here. The type byte is stepped over
    // first because read_title expects it to be consumed already.
    if (rec->memory_size > ROV_HEADER_SIZE && image[ROV_HEADER_SIZE] == CH_TITLE) {
        ++rec->rd_ptr;
        read_title(rec);
    }
    set_dib_flags(rec);
    return 0;
}

}  // namespace rovlib

using namespace rovlib;

// name has three uses: a path, a null or empty string that brings up the dialog, or, with
// LOAD_FROM_MEMORY in load_flags, the address of the image, whose length the caller puts in
// memory_size. is_open, busy, close_pending and load_flags are read before anything is cleared, so
// a new record must arrive with them initialised.
extern "C" int ROVOPEN(HWND window, char* name, AnimationRecord* rec) {
    if (!rec) return -1;
    // ROVCLOSE only defers the close of a busy record, so clearing it here would wipe state that
    // is still in use.
    if (rec->is_open && (rec->busy || rec->close_pending)) return ROV_BUSY;
    // A record still in the list of subclassed records is a live one opened before: it is closed
    // first, so the list never keeps a record that is reused (or freed) behind it.
    if (rec->is_open == 1 && record_linked(rec)) ROVCLOSE(rec);
    const uint16_t from_memory = rec->load_flags & LOAD_FROM_MEMORY;
    clear_record(rec);
    rec->speed = 0;
    rec->window = window;
    rec->instance = window ? GetClassWord(window, GCW_HMODULE) : 0;
    rec->progress_dlg = 0;

    char local[ROV_NAME_BUFFER];
    if (!from_memory) {
        if (!name || !name[0]) {
            HDC dc = GetDC(window);
            if (dc) {
                SetSystemPaletteUse(dc, SYSPAL_STATIC);
                ReleaseDC(window, dc);
            }
            char file[ROV_NAME_BUFFER] = {};
            char title[ROV_NAME_BUFFER] = {};
            std::string filter = "ROV Files (*.ROV)|*.ROV|All Files(*.)|*.*|";
            // Windows expects zero bytes between the filter strings and two at the end. The last
            // character serves as the separator; turning each one into zero gives the first final
            // zero, and the one behind c_str() is the second.
            const char sep = filter.back();
            for (char& c : filter)
                if (c == sep) c = 0;
            OPENFILENAME ofn;
            ofn.lStructSize = sizeof ofn;
            ofn.hwndOwner = window;
            ofn.hInstance = rec->instance;
            ofn.lpstrFilter = filter.c_str();
            ofn.nFilterIndex = 1;
            ofn.lpstrFile = file;
            ofn.nMaxFile = sizeof file;
            ofn.lpstrFileTitle = title;
            ofn.nMaxFileTitle = sizeof title;
            // Held in a named variable because lpstrInitialDir points into it until the dialog
            // returns.
            const std::string cwd = current_directory();
            ofn.lpstrInitialDir = cwd.empty() ? nullptr : cwd.c_str();
            ofn.Flags = OFN_SHOWHELP | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
            // Cancelling also ends here. Nothing has been allocated yet, so there is nothing to
            // undo.
            if (!GetOpenFileName(&ofn)) return -1;
            file[sizeof file - 1] = 0;
            std::strcpy(local, file);
            if (name) std::strcpy(name, file);  // the caller's buffer holds ROV_NAME_BUFFER bytes
        } else {
            size_t n = std::strlen(name);
            // The terminator needs a place too, so the longest accepted name is ROV_NAME_BUFFER -
            // 1 characters.
            if (n >= ROV_NAME_BUFFER) return -1;
            std::memcpy(local, name, n + 1);
        }
    }

    rec->slots_block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(sizeof(SoundSlot) * ROV_SOUND_SLOTS));
    if (rec->slots_block) rec->sound_slots = static_cast<SoundSlot*>(GlobalLock(rec->slots_block));
    if (!rec->sound_slots) {
        // Reported as the reader's buffer is: a good file must not look like one that cannot be opened.
        free_handle(rec->slots_block);
        error_box(12001);
        return ROV_ERR_NO_MEMORY;
    }
    rec->is_open = 1;
    rec->load_flags = uint16_t(from_memory | LOAD_NO_SUBCLASS);
    int r = from_memory ? open_from_memory(rec, reinterpret_cast<const uint8_t*>(name)) : open_from_file(rec, local);
    if (r != 0) {
        // Undone by hand because free_record_resources gives up when the magic is wrong, which is
        // one of the ways an open fails.
        if (rec->file != HFILE_ERROR && rec->owns_file) _lclose(rec->file);
        rec->file = HFILE_ERROR;
        rec->owns_file = 0;
        uint8_t* rd = rec->rd_buffer ? rec->rd_ptr : nullptr;
        unlock_free(rec->rd_buffer, rd);
        rec->rd_ptr = nullptr;
        if (rec->slots_block) {
            GlobalUnlock(rec->slots_block);
            GlobalFree(rec->slots_block);
        }
        rec->slots_block = 0;
        rec->sound_slots = nullptr;
        rec->is_open = 0;
        rec->header.magic = 0;
        // Puts back the caller's choice of source, so the same record can be tried again.
        rec->load_flags = from_memory;
        return r;
    }
    return 0;
}

extern "C" int ROVCLOSE(AnimationRecord* rec) {
    if (!rec || rec->is_open != 1) return -1;
    // Here 0 means the close is only noted: the record stays open with all its resources, and its
    // memory must not be released yet.
    if (rec->busy) {
        rec->close_pending = 1;
        return 0;
    }
    // Sound and timer stop before any buffer is freed, so that neither runs on into released
    // memory.
    ROVSTOPSOUND();
    kill_timer(rec);
    // Taken before unlink_record changes the record's list state, as the window steps below depend
    // on it.
    const bool linked = rec->linked;
    unlink_record(rec);
    if (linked && rec->window) {
        // The window gets its own procedure back once no other record of it is subclassed.
        if (!find_record(rec->window) && rec->saved_proc) SetWindowLong(rec->window, GWL_WNDPROC, rec->saved_proc);
        InvalidateRect(rec->window, nullptr, TRUE);
    }
    // Must come before the slot table is freed, because it calls free_sound_slots on the record.
    // Its magic test passes for an open record, since both open paths insist on ROV_MAGIC.
    free_record_resources(rec);
    uint8_t* slots = rec->slots_block ? reinterpret_cast<uint8_t*>(rec->sound_slots) : nullptr;
    unlock_free(rec->slots_block, slots);
    rec->sound_slots = nullptr;
    rec->window = 0;
    rec->instance = 0;
    rec->is_open = 0;
    rec->image_size = 0;
    rec->state = 0;
    rec->close_pending = 0;
    return 0;
}
