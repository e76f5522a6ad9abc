// DOS file services through the run-time and register calls: files, text streams, paths, find
// first/next, drives and directories, faults, the critical-error hook and the overlay load.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"
#include "tests/support/dos_sandbox.h"

using dostest::DosSandbox;

namespace {

// Makes one int 21h call with a name where DS:DX would point, and returns all the registers so
// that the caller can check carry and AX together. `name` may be a writable buffer: function 5Ah
// extends it in place. Calls that need BX, ES or a plain DX fill their own Regs instead.
pc::Regs call21(uint16_t ax, const char* name = nullptr, uint16_t cx = 0) {
    pc::Regs r;
    r.ax = ax;
    r.cx = cx;
    r.ds_ptr = const_cast<char*>(name);
    pc::int86(0x21, r);
    return r;
}

TEST(DosFiles, WriteReadSeekRoundTrip) {
    DosSandbox box;
    int fd = dos::creat("C:\\OUT.BIN");
    // Handles 0 to 4 belong to the standard devices, so the first file gets 5 or more.
    ASSERT_GE(fd, 5);
    EXPECT_EQ(dos::write(fd, "hello world", 11), 11);
    EXPECT_EQ(dos::lseek(fd, 6, dos::SEEK_SET_), 6);
    EXPECT_EQ(dos::write(fd, "WORLD", 5), 5);
    // The file is 11 bytes long, so 5 back from the end is 6, and 2 further on is 8.
    EXPECT_EQ(dos::lseek(fd, -5, dos::SEEK_END_), 6);
    EXPECT_EQ(dos::lseek(fd, 2, dos::SEEK_CUR_), 8);
    // A seek to before the start fails and leaves the position at 8, so the read below gets the
    // last three bytes, "RLD", although 16 were asked for.
    EXPECT_EQ(dos::lseek(fd, -1, dos::SEEK_SET_), -1);
    // The zero fill supplies the terminator, since the read stores none.
    char buf[16] = {};
    EXPECT_EQ(dos::read(fd, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "RLD");
    // A write of 0 bytes cuts the file at the position.
    EXPECT_EQ(dos::lseek(fd, 5, dos::SEEK_SET_), 5);
    EXPECT_EQ(dos::write(fd, "", 0), 0);
    EXPECT_EQ(dos::close(fd), 0);
    EXPECT_EQ(box.read_file("OUT.BIN"), "hello");
    // The trace names the file at open and close.
    bool opened = false, closed = false;
    for (const std::string& l : pc::trace_log()) {
        // Whole lines are compared, so the trace must give the full path and the same handle
        // number that the caller got.
        opened = opened || l == "dos: open C:\\OUT.BIN handle " + std::to_string(fd);
        closed = closed || l == "dos: close C:\\OUT.BIN handle " + std::to_string(fd);
    }
    EXPECT_TRUE(opened && closed);
}

TEST(DosFiles, OpenModesAndCreateFlags) {
    DosSandbox box;
    box.write_file("IN.TXT", "abc");
    // The sharing and inheritance bits travel in the same word as the access mode, and must not
    // disturb it.
    int ro = dos::open("IN.TXT", dos::O_RDONLY_ | dos::O_BINARY_ | dos::O_DENYALL_ | dos::O_NOINHERIT_);
    ASSERT_GE(ro, 0);
    EXPECT_EQ(dos::write(ro, "x", 1), -1);
    // Error 5 is access denied: the handle is valid but was opened for reading.
    EXPECT_EQ(dos::errno_(), 5);
    dos::close(ro);
    int wo = dos::open("IN.TXT", dos::O_WRONLY_ | dos::O_APPEND_);
    ASSERT_GE(wo, 0);
    char c;
    EXPECT_EQ(dos::read(wo, &c, 1), -1);
    // No seek comes first. The append flag alone puts the byte at the end, which gives "abcd" and
    // not "dbc".
    EXPECT_EQ(dos::write(wo, "d", 1), 1);
    dos::close(wo);
    EXPECT_EQ(box.read_file("IN.TXT"), "abcd");
    // Create with exclusive refuses an existing name with error 50h, and the file keeps its
    // contents.
    EXPECT_EQ(dos::open("IN.TXT", dos::O_RDWR_ | dos::O_CREAT_ | dos::O_EXCL_), -1);
    EXPECT_EQ(dos::errno_(), 0x50);
    int tr = dos::open("IN.TXT", dos::O_RDWR_ | dos::O_TRUNC_);
    ASSERT_GE(tr, 0);
    dos::close(tr);
    EXPECT_EQ(box.read_file("IN.TXT"), "");
    int nf = dos::open("NEW.DAT", dos::O_WRONLY_ | dos::O_CREAT_ | dos::O_BINARY_);
    ASSERT_GE(nf, 0);
    dos::close(nf);
    EXPECT_TRUE(box.exists("NEW.DAT"));
    // 5Bh refuses an existing file; 5Ah makes a new name in the directory.
    pc::Regs r = call21(0x5B00, "C:\\NEW.DAT");
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 0x50);
    // Function 5Ah writes the name it makes after the path, so the buffer must be writable and
    // have room: 3 characters of path and 8 of name make the 11 checked below.
    char tmp[80] = "C:\\";
    r = call21(0x5A00, tmp);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(std::strlen(tmp), 11u);
    EXPECT_TRUE(box.exists(tmp + 3));
    // AX holds the handle of the new file, which the call leaves open.
    dos::close(r.ax);
}

TEST(DosFiles, FailuresCarryTheirDosCodes) {
    DosSandbox box;
    ::mkdir(box.host("SUB").c_str(), 0755);
    box.write_file("RO.TXT", "keep");
    ::chmod(box.host("RO.TXT").c_str(), 0444);
    // `code` is the DOS error expected in AX with carry set.
    struct Case {
        const char* what;
        uint16_t ax;
        const char* name;
        uint16_t code;
    };
    // A missing last name is error 2, while a missing directory or drive on the way to it is 3.
    // The order of the checks shows as well: access code 3 on a directory is 12, the bad code,
    // before the name matters, and 5Bh on a read-only file is 80, the file exists, before its
    // protection matters.
    for (Case c : {Case{"missing file", 0x3D00, "NOPE.TXT", 2}, Case{"missing directory", 0x3D00, "NODIR\\X.TXT", 3},
                   Case{"create in missing directory", 0x3C00, "NODIR\\X.TXT", 3},
                   Case{"open a directory", 0x3D00, "SUB", 2}, Case{"create over a directory", 0x3C00, "SUB", 5},
                   Case{"bad access code", 0x3D03, "SUB", 12}, Case{"delete missing", 0x4100, "NOPE.TXT", 2},
                   Case{"delete a directory", 0x4100, "SUB", 5}, Case{"no such drive", 0x3D00, "Q:\\X.TXT", 3},
                   Case{"read-only file opened to write", 0x3D01, "RO.TXT", 5},
                   Case{"read-only file opened to read and write", 0x3D02, "RO.TXT", 5},
                   Case{"create over a read-only file", 0x3C00, "RO.TXT", 5},
                   Case{"create new over a read-only file", 0x5B00, "RO.TXT", 80}}) {
        pc::Regs r = call21(c.ax, c.name);
        EXPECT_TRUE(r.carry()) << c.what;
        EXPECT_EQ(r.ax, c.code) << c.what;
    }
    // The refused create calls must not have cut the file to nothing on their way to the error.
    EXPECT_EQ(box.read_file("RO.TXT"), "keep");
    // Close, read, write and seek in turn. Handle 19 is the last of the table's 20 entries, so it
    // is in range but closed, and error 6 is an invalid handle.
    for (uint16_t ax : {0x3E00, 0x3F00, 0x4000, 0x4200}) {
        pc::Regs r;
        r.ax = ax;
        r.bx = 19;  // never opened
        pc::int86(0x21, r);
        EXPECT_TRUE(r.carry());
        EXPECT_EQ(r.ax, 6);
    }
    // These numbers lie outside the table on both sides and have to be refused before they index
    // it.
    EXPECT_EQ(dos::close(-1), -1);
    EXPECT_EQ(dos::read(400, nullptr, 1), -1);
    // A segment:offset buffer running past the end of the megabyte is refused, not overrun.
    box.write_file("BIG.BIN", std::string(64, 'b'));
    int fd = dos::open("BIG.BIN", dos::O_RDONLY_);
    pc::Regs rd;
    rd.ax = 0x3F00;
    rd.bx = uint16_t(fd);
    rd.cx = 0x20;
    // F000:FFF0 is linear FFFF0h, 16 bytes below the megabyte, and the read asks for 32. The file
    // holds 64 bytes, so the end of the file can't shorten the transfer and hide the overrun.
    rd.ds = 0xF000;
    rd.dx = 0xFFF0;
    pc::int86(0x21, rd);
    EXPECT_TRUE(rd.carry());
    EXPECT_EQ(rd.ax, 5);
    dos::close(fd);
    // The handle table has 20 entries, five of them the standard devices.
    std::vector<int> fds;
    // Asks for more files than can fit and stops at the first refusal, so the size of `fds` is the
    // number of free entries: 20 - 5 = 15.
    for (int i = 0; i < 20; ++i) {
        std::string name = std::to_string(i);
        name.insert(name.begin(), 'F');
        int fd = dos::creat(name.c_str());
        if (fd < 0) break;
        fds.push_back(fd);
    }
    EXPECT_EQ(fds.size(), 15u);
    // Error 4 is too many open files; it is read before the closes below can change it.
    EXPECT_EQ(dos::errno_(), 4);
    for (int fd : fds) dos::close(fd);
}

TEST(DosFiles, InjectedFaults) {
    DosSandbox box;
    box.write_file("DATA.BIN", std::string(100, 'x'));
    char buf[100];
    int fd = dos::open("DATA.BIN", dos::O_RDWR_);
    ASSERT_GE(fd, 0);

    // The argument counts calls from here: the first read works, the second fails once, and the
    // third works again.
    dos::fault::fail_read(2);
    EXPECT_EQ(dos::read(fd, buf, 10), 10);
    EXPECT_EQ(dos::read(fd, buf, 10), -1);
    EXPECT_EQ(dos::errno_(), 5);
    EXPECT_EQ(dos::read(fd, buf, 10), 10);

    // The next read is cut to 3 bytes and still succeeds, which is how a caller meets a short
    // transfer.
    dos::fault::short_read(1, 3);
    EXPECT_EQ(dos::read(fd, buf, 10), 3);

    dos::fault::fail_seek(1);
    EXPECT_EQ(dos::lseek(fd, 0, dos::SEEK_SET_), -1);
    // The failure is spent, so this seek works, and it also puts the writes below at the start of
    // the file.
    EXPECT_EQ(dos::lseek(fd, 0, dos::SEEK_SET_), 0);

    dos::fault::fail_write(1);
    EXPECT_EQ(dos::write(fd, "abc", 3), -1);
    dos::fault::short_write(1, 2);
    EXPECT_EQ(dos::write(fd, "abc", 3), 2);
    // Five bytes of room are shared by the writes that follow: 4 fit, then 1 of 4, then none. A
    // full disk shows as a short count, not as -1, so a caller has to compare the count with what
    // it asked for.
    dos::fault::disk_full_after(5);
    EXPECT_EQ(dos::write(fd, "abcd", 4), 4);
    EXPECT_EQ(dos::write(fd, "abcd", 4), 1);
    EXPECT_EQ(dos::write(fd, "abcd", 4), 0);
    dos::fault::clear();
    EXPECT_EQ(dos::write(fd, "abcd", 4), 4);
    // Clearing the faults restarts the counts too, so this 1 is the write just above.
    EXPECT_EQ(dos::fault::host_writes(), 1);
    dos::close(fd);

    dos::fault::fail_open(1);
    EXPECT_EQ(dos::open("DATA.BIN", dos::O_RDONLY_), -1);
    fd = dos::open("DATA.BIN", dos::O_RDONLY_);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(dos::read(fd, buf, 1), 1);
    EXPECT_EQ(dos::fault::host_reads(), 1);
    dos::close(fd);
}

// 56h renames or moves a file on its drive; it refuses an existing target, whatever its case, and
// every failure leaves both names as they were.
TEST(DosFiles, RenameNeverReplaces) {
    // D: is mapped so that the case across drives fails for being another drive (11h) and not for
    // a missing one.
    DosSandbox box("drive.D=/usr");
    ::mkdir(box.host("SUB").c_str(), 0755);
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        uint16_t code;  // 0: renamed
    };
    const Case cases[] = {
        {"a plain rename", "OLD.DAT", "NEW.DAT", 0},
        {"into a subdirectory", "OLD.DAT", "SUB\\MOVED.DAT", 0},
        {"over an existing file", "OLD.DAT", "KEEP.DAT", 5},
        {"over an existing file in another case", "OLD.DAT", "keep.dat", 5},
        {"over a directory", "OLD.DAT", "SUB", 5},
        {"a missing source", "GONE.DAT", "NEW.DAT", 2},
        {"a directory as the source", "SUB", "SUB2", 5},
        {"into a missing directory", "OLD.DAT", "NODIR\\NEW.DAT", 3},
        {"onto another drive", "OLD.DAT", "D:\\NEW.DAT", 0x11},
    };
    // Both files are written anew for each case, because a successful rename takes OLD.DAT away.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box.write_file("OLD.DAT", "old");
        box.write_file("KEEP.DAT", "keep");
        pc::Regs r;
        r.ax = 0x5600;
        // The old name goes in DS:DX and the new one in ES:DI.
        r.ds_ptr = const_cast<char*>(c.from);
        r.es_ptr = const_cast<char*>(c.to);
        pc::int86(0x21, r);
        EXPECT_EQ(r.carry(), c.code != 0);
        if (c.code != 0) {
            EXPECT_EQ(r.ax, c.code);
            EXPECT_EQ(box.read_file("OLD.DAT"), "old");
        } else {
            EXPECT_FALSE(box.exists("OLD.DAT"));
            // The DOS name becomes a host name, so that the moved file can be read and then
            // removed. If NEW.DAT stayed behind, a later case would meet a target that already
            // exists.
            std::string leaf = c.to;
            for (char& ch : leaf)
                if (ch == '\\') ch = '/';
            EXPECT_EQ(box.read_file(leaf), "old");
            ::unlink(box.host(leaf).c_str());
        }
        // Checked after success and failure alike: no case may touch the file that stands in the
        // way.
        EXPECT_EQ(box.read_file("KEEP.DAT"), "keep");
    }
    EXPECT_TRUE(box.exists("SUB"));
    // The run-time's rename, with both names as segment:offset strings in DOS memory and the trace.
    box.write_file("A.DAT", "a");
    // One block holds both names, the second 16 bytes in, so the two pointers share a segment and
    // differ in offset. The pointer fields stay unset here, and the service has to build its
    // addresses from the register pairs.
    auto* names = static_cast<char*>(dos::malloc(32));
    std::strcpy(names, "A.DAT");
    std::strcpy(names + 16, "B.DAT");
    pc::Regs r;
    r.ax = 0x5600;
    r.ds = pc::FP_SEG(names);
    r.dx = pc::FP_OFF(names);
    r.es = pc::FP_SEG(names);
    r.di = uint16_t(pc::FP_OFF(names) + 16);
    pc::int86(0x21, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(box.read_file("B.DAT"), "a");
    dos::free(names);
    EXPECT_EQ(dos::rename("B.DAT", "KEEP.DAT"), -1);
    EXPECT_EQ(dos::errno_(), 5);
    EXPECT_EQ(dos::rename("B.DAT", "C.DAT"), 0);
    EXPECT_EQ(box.read_file("C.DAT"), "a");
    bool traced = false;
    for (const std::string& l : pc::trace_log()) traced = traced || l == "dos: rename B.DAT to C.DAT";
    EXPECT_TRUE(traced);
}

TEST(DosStreams, TextModeReadsCrLfAndStopsAtEndMark) {
    DosSandbox box;
    // The explicit length of 22 takes 19 bytes of lines, the 1Ah mark and the first two letters
    // after it. The text reads must stop at the mark, while the binary read below must count all
    // 22.
    box.write_file("LIST.TXT", std::string("one\r\ntwo\rx\r\nthree\r\n\x1A" "junk", 22));
    dos::FILE* f = dos::fopen("LIST.TXT", "r");
    ASSERT_NE(f, nullptr);
    char line[64];
    std::vector<std::string> lines;
    while (dos::fgets(line, sizeof line, f)) lines.emplace_back(line);
    // CR LF becomes a newline, but the CR inside "two\rx" has no LF after it and stays.
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\rx\n", "three\n"}));
    EXPECT_TRUE(dos::feof(f));
    EXPECT_EQ(dos::fclose(f), 0);
    // Binary mode sees every byte.
    f = dos::fopen("LIST.TXT", "rb");
    char all[32];
    // The count returned is the number of items, and with an item size of 1 that is the number of
    // bytes.
    EXPECT_EQ(dos::fread(all, 1, sizeof all, f), 22u);
    dos::fclose(f);
    // A short buffer splits a line; the rest comes next.
    f = dos::fopen("LIST.TXT", "rt");
    // A size of 3 leaves room for two characters and the terminator.
    EXPECT_STREQ(dos::fgets(line, 3, f), "on");
    EXPECT_STREQ(dos::fgets(line, 64, f), "e\n");
    // The position counts bytes in the file: "one" with CR LF is 5, although the program saw 4
    // characters.
    EXPECT_EQ(dos::ftell(f), 5);
    dos::fclose(f);
    // A CR just before the end mark, and a CR LF split over the read buffer's edge.
    box.write_file("EDGE.TXT", std::string(511, 'a') + "\r\nb\r\x1A" + "c");
    f = dos::fopen("EDGE.TXT", "r");
    std::string text;
    // `c` is an int so that the negative end value stays apart from a character.
    for (int c; (c = dos::fgetc(f)) >= 0;) text += char(c);
    dos::fclose(f);
    EXPECT_EQ(text, std::string(511, 'a') + "\nb\r");
}

TEST(DosStreams, TextModeWritesCrLfAndAppends) {
    DosSandbox box;
    dos::FILE* f = dos::fopen("OUT.TXT", "w");
    ASSERT_NE(f, nullptr);
    // The result counts the characters formatted, "a=5" and the newline, and not the CR that text
    // mode adds to the file.
    EXPECT_EQ(dos::fprintf(f, "a=%d\n", 5), 4);
    dos::fputs("b\n", f);
    dos::fputc('c', f);
    // Here the added CRs do count: 5 bytes, then 3, then 1.
    EXPECT_EQ(dos::ftell(f), 9);
    dos::fclose(f);
    EXPECT_EQ(box.read_file("OUT.TXT"), "a=5\r\nb\r\nc");
    // Binary mode adds no CR, so the file now ends in a bare LF.
    f = dos::fopen("OUT.TXT", "ab");
    dos::fwrite("\n", 1, 1, f);
    dos::fclose(f);
    EXPECT_EQ(box.read_file("OUT.TXT"), "a=5\r\nb\r\nc\n");
    f = dos::fopen("OUT.TXT", "r+b");
    // Offset 2 is the digit after "a=". The seek between the write and the read is needed too: a
    // stream open for both may not turn from one to the other without it.
    dos::fseek(f, 2, dos::SEEK_SET_);
    dos::fputc('7', f);
    dos::fseek(f, 0, dos::SEEK_SET_);
    EXPECT_EQ(dos::fgetc(f), 'a');
    dos::fclose(f);
    EXPECT_EQ(box.read_file("OUT.TXT"), "a=7\r\nb\r\nc\n");
    EXPECT_EQ(dos::fopen("MISSING.TXT", "r"), nullptr);
    // The file exists, so it is the unknown mode letter that gives null.
    EXPECT_EQ(dos::fopen("OUT.TXT", "q"), nullptr);
    // A full disk shows as a stream error.
    f = dos::fopen("FULL.TXT", "wb");
    dos::fault::disk_full_after(3);
    dos::fputs("too long", f);
    // Three of the eight bytes fit. The stream may hold its data back until it is closed, so the
    // close has to report the loss; a caller that ignores its result would miss it.
    EXPECT_NE(dos::fclose(f), 0);
}

TEST(DosConsole, PrintfGoesToTheCaptureOrTheHost) {
    DosSandbox box;
    dos::capture_console(true);
    dos::printf("x=%d\n", 42);
    dos::fprintf(dos::stderr_file(), "err %s", "here");
    dos::puts("line");
    dos::fputs("no newline", dos::stdout_file());
    dos::fputc('!', dos::stdout_file());
    // The two outputs are kept apart and in call order. puts adds a newline and fputs does not,
    // and the console gets a bare LF where a text file would get CR LF.
    EXPECT_EQ(dos::captured_stdout(), "x=42\nline\nno newline!");
    EXPECT_EQ(dos::captured_stderr(), "err here");
    // With the capture off, output goes to the host's standard output, where the test framework
    // can collect it.
    dos::capture_console(false);
    testing::internal::CaptureStdout();
    dos::printf("to host\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to host\n");
}

TEST(DosPaths, DrivesLookupAndTheRootLimit) {
    DosSandbox box;
    ::mkdir(box.host("Maps").c_str(), 0755);
    box.write_file("Maps/Wood.Gif", "g");
    // Case-blind lookup, either separator, no 8.3 cutting.
    EXPECT_EQ(dos::host_path("C:\\MAPS\\WOOD.GIF"), box.host("Maps/Wood.Gif"));
    EXPECT_EQ(dos::host_path("c:/maps/wood.gif"), box.host("Maps/Wood.Gif"));
    // A name that matches no file comes back as given, which is what a create needs.
    EXPECT_EQ(dos::host_path("C:\\ARCHIVE.TAR.GZ"), box.host("ARCHIVE.TAR.GZ"));
    EXPECT_EQ(dos::host_path("C:\\VERYLONGNAME.TEXT"), box.host("VERYLONGNAME.TEXT"));
    // ".." never leaves the drive.
    EXPECT_EQ(dos::host_path("C:\\..\\..\\etc\\passwd"), box.host("etc/passwd"));
    // An unknown drive gives an empty string rather than a path somewhere on the host.
    EXPECT_EQ(dos::host_path("Q:\\X"), "");
    // The way back keeps the host's spelling. The root keeps its backslash, and a host path under
    // no drive gives an empty string.
    EXPECT_EQ(dos::dos_path_of(box.host("Maps/Wood.Gif")), "C:\\Maps\\Wood.Gif");
    EXPECT_EQ(dos::dos_path_of(box.dir()), "C:\\");
    EXPECT_EQ(dos::dos_path_of("/nowhere/else"), "");
    // The current directory: 3Bh changes it, 47h reports it, relative names follow it.
    EXPECT_FALSE(call21(0x3B00, "MAPS").carry());
    char cwd[64] = {};
    pc::Regs r;
    r.ax = 0x4700;
    r.ds_ptr = cwd;
    pc::int86(0x21, r);
    EXPECT_FALSE(r.carry());
    // Function 47h reports the path without drive or leading backslash, and here in upper case
    // although the host directory is "Maps".
    EXPECT_STREQ(cwd, "MAPS");
    EXPECT_EQ(dos::host_path("WOOD.GIF"), box.host("Maps/Wood.Gif"));
    // From MAPS, ".." leads to the root, so the result is X beside the directory and not inside
    // it.
    EXPECT_EQ(dos::host_path("..\\X"), box.host("X"));
    EXPECT_TRUE(call21(0x3B00, "NOPE").carry());
}

TEST(DosPaths, CurrentDirectoryOverSixtyFourCharactersFailsCleanly) {
    DosSandbox box;
    std::string dos = "C:\\";
    std::string host = box.dir();
    // Eight names of 10 characters with 7 separators make 87, more than the 64-byte buffer of
    // function 47h can hold with its terminator.
    for (int i = 0; i < 8; ++i) {
        host += "/DIRECTORY" + std::to_string(i);
        ::mkdir(host.c_str(), 0755);
        dos += "DIRECTORY" + std::to_string(i) + "\\";
    }
    // Changing to the deep directory works, trailing backslash included; the limit belongs to the
    // call that reports it.
    ASSERT_FALSE(call21(0x3B00, dos.c_str()).carry());
    char cwd[64];
    // The fill shows whether the refused call wrote to the buffer, as a path cut short would
    // replace the first byte.
    std::memset(cwd, 0x55, sizeof cwd);
    pc::Regs r;
    r.ax = 0x4700;
    r.ds_ptr = cwd;
    pc::int86(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(cwd[0], 0x55);
}

TEST(DosDrives, CurrentDriveSelectIoctlAndFreeSpace) {
    DosSandbox box("drive.D=/usr,drive.A=/usr");  // never holding the sandbox or the build
    pc::Regs r = call21(0x1900);
    // Functions 19h and 0Eh count drives from 0, so C: is 2 and D: is 3. The device calls and
    // function 36h below count from 1.
    EXPECT_EQ(r.al(), 2);
    r.ax = 0x0E00;
    r.dx = 3;
    pc::int86(0x21, r);
    EXPECT_EQ(r.al(), 5);  // drives A: to E: at least
    EXPECT_EQ(call21(0x1900).al(), 3);
    r.ax = 0x0E00;
    r.dx = 20;  // no such drive: stays on D:
    pc::int86(0x21, r);
    EXPECT_EQ(call21(0x1900).al(), 3);
    struct Case {
        uint16_t ax;
        uint8_t drive;
        bool carry;
        uint16_t result;
    };
    // For 4408h AX is 0 for a removable drive (A:) and 1 for a fixed one (C:), and a missing drive
    // (B:) is error 15. 440Fh answers in AL alone: 0 means that the drive has one letter, and AH
    // keeps its 44h, which makes 4400h.
    for (Case c : {Case{0x4408, 1, false, 0}, Case{0x4408, 3, false, 1}, Case{0x4408, 2, true, 15},
                   Case{0x440F, 4, false, 0x440F & 0xFF00}, Case{0x440F, 2, true, 15}}) {
        pc::Regs q;
        q.ax = c.ax;
        q.bx = c.drive;
        pc::int86(0x21, q);
        EXPECT_EQ(q.carry(), c.carry) << std::hex << c.ax << " " << int(c.drive);
        EXPECT_EQ(q.ax, c.result) << std::hex << c.ax << " " << int(c.drive);
    }
    pc::Regs f;
    f.ax = 0x3600;
    f.dx = 3;
    pc::int86(0x21, f);
    // AX is the number of sectors in a cluster, or FFFFh for a bad drive. BX is the free clusters
    // and DX the total, both 16 bits wide, so a large host disk has to be scaled down to fit.
    EXPECT_NE(f.ax, 0xFFFF);
    EXPECT_EQ(f.cx, 512);
    EXPECT_LE(f.bx, f.dx);
    EXPECT_LE(f.dx, 0xFFFE);
    f.ax = 0x3600;
    f.dx = 2;  // B: does not exist
    pc::int86(0x21, f);
    EXPECT_EQ(f.ax, 0xFFFF);
}

// One search result, copied out of the transfer area because the next find overwrites it there.
struct Listed {
    std::string name;
    uint8_t attr;
    uint32_t size;
};

// Lists all that a pattern finds. Function 1Ah makes `dta` the transfer area, 4Eh finds the first
// match and 4Fh each one after it. 4Fh gets no pattern: the state of the search lies in the first
// bytes of `dta`, so the array must stay in place and unchanged until the loop ends.
std::vector<Listed> find_all(const char* pattern, uint16_t mask) {
    std::vector<Listed> out;
    uint8_t dta[43];
    pc::Regs r;
    r.ax = 0x1A00;
    r.ds_ptr = dta;
    pc::int86(0x21, r);
    pc::Regs f = call21(0x4E00, pattern, mask);
    while (!f.carry()) {
        // The size is little-endian at offset 26, after the attribute at 21 and before the name at
        // 30. The top byte is widened to unsigned first, as shifting a large one by 24 would
        // overflow an int.
        uint32_t size = uint32_t(dta[26] | (dta[27] << 8) | (dta[28] << 16) | (uint32_t(dta[29]) << 24));
        out.push_back({reinterpret_cast<char*>(dta + 30), dta[21], size});
        f = call21(0x4F00);
    }
    // The loop must end with error 12h, no more files. A first find that matches nothing gives the
    // same code, so an empty list passes here as well.
    EXPECT_EQ(f.ax, 0x12);
    return out;
}

TEST(DosFind, AttributeMaskPatternAndEightThreeNames) {
    DosSandbox box;
    box.write_file("a.txt", "12345");
    box.write_file("B.TXT", "");
    box.write_file("readme", "x");
    box.write_file("toolongname.txt", "x");
    box.write_file("x.html", "x");
    box.write_file(".hidden", "x");
    ::mkdir(box.host("SUB").c_str(), 0755);
    box.write_file("SUB/IN.TXT", "x");
    auto names = [](const std::vector<Listed>& v) {
        std::vector<std::string> n;
        for (auto& l : v) n.push_back(l.name);
        return n;
    };
    // "toolongname.txt", "x.html" and ".hidden" don't fit the 8.3 form and are left out, and the
    // others are listed in upper case and in order.
    EXPECT_EQ(names(find_all("*.*", 0)), (std::vector<std::string>{"A.TXT", "B.TXT", "README"}));
    // The directory bit adds directories to the files; it does not select them alone.
    EXPECT_EQ(names(find_all("*.*", 0x10)), (std::vector<std::string>{"A.TXT", "B.TXT", "README", "SUB"}));
    EXPECT_EQ(names(find_all("*.TXT", 0x37)), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(names(find_all("?.*", 0)), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    // Without a dot the pattern asks for an empty extension, so "*" finds README and none of the
    // .TXT files that "*.*" also finds.
    EXPECT_EQ(names(find_all("*", 0)), (std::vector<std::string>{"README"}));
    std::vector<Listed> a = find_all("A.TXT", 0);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].size, 5u);
    EXPECT_EQ(a[0].attr & 0x10, 0);
    // A subdirectory lists "." and ".." as directories.
    EXPECT_EQ(names(find_all("C:\\SUB\\*.*", 0x10)), (std::vector<std::string>{".", "..", "IN.TXT"}));
    EXPECT_TRUE(find_all("*.ZZZ", 0x37).empty());
    EXPECT_TRUE(call21(0x4E00, "C:\\NODIR\\*.*", 0).carry());
}

TEST(DosFind, NamesDifferingOnlyInCaseListOnceAsTheFileALookupOpens) {
    DosSandbox box;
    box.write_file("dup.txt", "123");
    box.write_file("DUP.TXT", "1");
    box.write_file("Two.txt", "12");
    box.write_file("two.TXT", "12345");
    std::vector<Listed> all = find_all("*.TXT", 0);
    // Four host files make two DOS names. Their sizes all differ, so each size below tells which
    // file was chosen.
    ASSERT_EQ(all.size(), 2u);
    // The exact upper-case name is the one an open of "DUP.TXT" gets.
    EXPECT_EQ(all[0].name, "DUP.TXT");
    EXPECT_EQ(all[0].size, 1u);
    // Otherwise the first of the names in order.
    EXPECT_EQ(all[1].name, "TWO.TXT");
    // "Two.txt" sorts before "two.TXT" because capitals come first, so the size is 2 and not 5.
    // The open below has to reach the same file, or a program would read another length than the
    // listing gave.
    EXPECT_EQ(all[1].size, 2u);
    int fd = dos::open("C:\\TWO.TXT", dos::O_RDONLY_);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos::lseek(fd, 0, dos::SEEK_END_), 2);
    dos::close(fd);
}

TEST(DosCriticalError, ChosenRegistersAndTheCallResumedFromTheSwappableDataArea) {
    DosSandbox box;
    box.write_file("F.TXT", "abc");
    pc::Regs seen;
    std::string device;
    bool restore = false;
    // Function 5D06h returns the address of DOS's swappable data area in DS:SI and its length in
    // CX. The handler below saves and restores the area through this pointer.
    const pc::Regs sda = call21(0x5D06);
    auto* area = static_cast<uint8_t*>(sda.ds_ptr);
    uint32_t old = dos::getvect(0x24);
    dos::setvect(0x24, pc::far_code([&](pc::Regs& r) {
        // The copy has to be made before the handler's own DOS call, which overwrites the state of
        // the interrupted one. Putting it back afterwards lets the open carry on with its own
        // data.
        std::vector<uint8_t> copy(area, area + sda.cx);
        seen = r;
        // BP:SI points to the device header, where the name takes 8 bytes from offset 10, padded
        // with spaces and not terminated.
        auto* dev = static_cast<const char*>(pc::MK_FP(r.bp, r.si));
        device.assign(dev + 10, 8);
        EXPECT_EQ(area[0], 1);   // the critical-error flag
        EXPECT_EQ(area[1], 1);   // InDOS: the interrupted call
        call21(0x1900);          // a DOS call of the handler's own
        if (restore) std::memcpy(area, copy.data(), copy.size());
        // 1 asks for a retry. The fault strikes once, so the second attempt goes through if the
        // call's state is intact.
        r.set_al(1);
    }));
    // The fields come back in the handler's registers: `flags` in AH, `drive` in AL and `code` in
    // DI.
    dos::fault::CriticalError e;
    e.code = 0x09;
    e.drive = 1;
    e.flags = 0xB8;
    e.device = "PRN";
    dos::fault::critical_error_next(e);
    restore = true;
    int fd = dos::open("F.TXT", dos::O_RDONLY_);
    EXPECT_GE(fd, 0);
    dos::close(fd);
    EXPECT_EQ(seen.ah(), 0xB8);
    EXPECT_EQ(seen.al(), 1);
    EXPECT_EQ(seen.di, 0x09);
    EXPECT_EQ(device, "PRN     ");
    auto* dev = static_cast<const uint8_t*>(pc::MK_FP(seen.bp, seen.si));
    // The attribute word is at offset 4, low byte first, so its top bit is bit 7 of byte 5.
    EXPECT_EQ(dev[5] & 0x80, 0x80);  // a character device
    // A handler that leaves the area as its own call left it: the open resumes as that call.
    restore = false;
    dos::fault::critical_error_next(0x02);
    // The same retry now fails, because the state it resumes from is that of the handler's call
    // and not of the open.
    EXPECT_LT(dos::open("F.TXT", dos::O_RDONLY_), 0);
    dos::setvect(0x24, old);
    EXPECT_EQ(area[1], 0);  // InDOS at rest between calls
}

TEST(DosCriticalError, HandlerAnswersRetryIgnoreOrFail) {
    DosSandbox box;
    box.write_file("F.TXT", "abc");
    struct Seen {
        uint8_t ah, al;
        uint16_t di;
        uint16_t device_attr;
    };
    std::vector<Seen> seen;
    uint8_t answer = 0;
    uint32_t old = dos::getvect(0x24);
    // The handler records what it was told and answers with the current value of `answer`, so one
    // handler serves every case.
    dos::setvect(0x24, pc::far_code([&](pc::Regs& r) {
        auto* dev = static_cast<uint8_t*>(pc::MK_FP(r.bp, r.si));
        seen.push_back({r.ah(), r.al(), r.di, uint16_t(dev[4] | (dev[5] << 8))});
        r.set_al(answer);
    }));
    struct Case {
        uint8_t answer;
        bool fails;
    };
    // 1 is retry, 0 ignore and 3 fail. The first two let the open go on, and fail makes it return
    // error 53h.
    for (Case c : {Case{1, false}, Case{0, false}, Case{3, true}}) {
        answer = c.answer;
        dos::fault::critical_error_next(0x02);
        int fd = dos::open("F.TXT", dos::O_RDONLY_);
        EXPECT_EQ(fd < 0, c.fails) << int(c.answer);
        if (c.fails) {
            EXPECT_EQ(dos::errno_(), 0x53);
        }
        if (fd >= 0) dos::close(fd);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].al, 2);         // drive C:
    EXPECT_EQ(seen[0].ah & 0x80, 0);  // a disk error
    // Bits 3 to 5 tell the handler that fail, retry and ignore are all allowed answers.
    EXPECT_EQ(seen[0].ah & 0x38, 0x38);
    EXPECT_EQ(seen[0].di, 0x02);
    EXPECT_EQ(seen[0].device_attr & 0x8000, 0);  // a block device
    // A write names itself in AH bit 0.
    dos::fault::critical_error_next(0x00);
    answer = 1;
    int fd = dos::creat("G.TXT");
    EXPECT_GE(fd, 0);
    EXPECT_EQ(seen.back().ah & 0x01, 0x01);
    dos::close(fd);
    dos::setvect(0x24, old);
    // The swappable data area: DS:SI and its sizes.
    pc::Regs s = call21(0x5D06);
    EXPECT_FALSE(s.carry());
    EXPECT_GT(s.cx, 0);
    // DX is the part that must always be swapped and CX the larger part needed while a DOS call is
    // active, so DX can't exceed CX.
    EXPECT_LE(s.dx, s.cx);
    EXPECT_EQ(s.ds_ptr, pc::MK_FP(s.ds, s.si));
}

// An MZ image: header of 2 paragraphs, one relocation at 0:0002, the load image bytes.
std::string mz_image(const std::string& image) {
    // 32 zero bytes are the two header paragraphs; fields not set below stay 0.
    std::string h(32, '\0');
    uint32_t total = uint32_t(32 + image.size());
    auto put = [&](size_t at, uint16_t v) {
        h[at] = char(v & 0xFF);
        h[at + 1] = char(v >> 8);
    };
    h[0] = 'M';
    h[1] = 'Z';
    // The length is stored as the bytes in the last 512-byte page and the number of pages, rounded
    // up. An 8-byte image gives a total of 40, so 40 and 1; a 4096-byte image gives 4128, so 32
    // and 9.
    put(2, uint16_t(total % 512));
    put(4, uint16_t((total + 511) / 512));
    // One relocation, a header of 2 paragraphs and a relocation table at 1Ch. Its single entry,
    // offset then segment, names the word at offset 2 of the image.
    put(6, 1);
    put(8, 2);
    put(0x18, 0x1C);
    put(0x1C, 0x0002);
    put(0x1E, 0x0000);
    return h + image;
}

TEST(DosOverlay, LoadsTheImageIntoTheCallersBlockWithRelocation) {
    DosSandbox box;
    // The length is given because the image contains zero bytes. The word at offset 2 is 0010h,
    // the one that the relocation entry changes.
    box.write_file("DRV.DVR", mz_image(std::string("\x01\x02\x10\x00vga\0", 8)));
    box.write_file("BIG.DVR", mz_image(std::string(4096, 'x')));
    auto* buf = static_cast<uint8_t*>(dos::malloc(1024));
    ASSERT_NE(buf, nullptr);
    // The parameter block is the segment to load at, then the relocation factor 1234h, both low
    // byte first. Taking only the segment is enough if the block starts on a paragraph, as the
    // checks on `buf` expect.
    uint8_t params[4] = {uint8_t(pc::FP_SEG(buf)), uint8_t(pc::FP_SEG(buf) >> 8), 0x34, 0x12};
    pc::Regs r;
    r.ax = 0x4B03;
    r.ds_ptr = const_cast<char*>("C:\\DRV.DVR");
    r.es_ptr = params;
    pc::int86(0x21, r);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(buf[0], 1);
    // The factor is added to the stored word: 1234h + 10h = 1244h. The bytes around it stay as
    // they were in the file.
    EXPECT_EQ(buf[2] | (buf[3] << 8), 0x1234 + 0x10);
    EXPECT_STREQ(reinterpret_cast<char*>(buf + 4), "vga");
    // An image larger than the block is refused; a missing file is error 2.
    r = pc::Regs{};
    r.ax = 0x4B03;
    r.ds_ptr = const_cast<char*>("C:\\BIG.DVR");
    r.es_ptr = params;
    pc::int86(0x21, r);
    EXPECT_TRUE(r.carry());
    // Error 8 is not enough memory: 4096 bytes don't fit the 1024-byte block, and loading them
    // would overwrite what follows it.
    EXPECT_EQ(r.ax, 8);
    r = pc::Regs{};
    r.ax = 0x4B03;
    r.ds_ptr = const_cast<char*>("C:\\NONE.DVR");
    r.es_ptr = params;
    pc::int86(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 2);
    dos::free(buf);
}

TEST(DosVectors, GetAndSetThroughTheServices) {
    DosSandbox box;
    // Kept because the test points the vector at 1234:5678, which is no handler; it has to be put
    // back before a tick calls it.
    uint32_t before = pc::get_vector(0x1C);
    pc::Regs r;
    r.ax = 0x251C;
    r.ds = 0x1234;
    r.dx = 0x5678;
    pc::int86(0x21, r);
    r = call21(0x351C);
    // Function 35h returns the segment in ES and the offset in BX, though 25h took them in DS and
    // DX.
    EXPECT_EQ(r.es, 0x1234);
    EXPECT_EQ(r.bx, 0x5678);
    dos::setvect(0x1C, before);
    EXPECT_EQ(pc::get_vector(0x1C), before);
    // AL is the major number of the DOS version reported to programs.
    EXPECT_EQ(call21(0x3000).al(), 5);
}

}  // namespace
