// The simulated Windows 3.1 subset: KERNEL, USER, GDI, MMSYSTEM and COMMDLG as far as the system's
// Windows programs and libraries call them, plus the harness (resources, module tables, programs,
// fault injection and test probes) in namespace `win`.
//
// Conventions of this layer:
// - Handles are small integers (16 bits) so they fit the 16-bit fields the system stores them in.
//   A null handle is 0; in C++ write 0 (or nullptr for pointers), not NULL, for a handle argument.
// - WPARAM, LPARAM, LRESULT and the user words of callbacks are pointer-sized, so a host pointer
//   travels in them. WM_COMMAND keeps the 16-bit layout: wParam = control id, lParam = MAKELPARAM(hwnd,
//   notification code).
// - GetWindowLong/SetWindowLong with GWL_WNDPROC carry a window procedure as a LONG_PTR.
// - Timer and wave-out callbacks run on the main thread when messages are retrieved (GetMessage,
//   PeekMessage, WaitMessage), from the machine clock.
// - CreateCompatibleBitmap always makes a bitmap in the display's format (never monochrome); only
//   CreateBitmap with one bit per pixel and LoadBitmap of a two-colour resource make monochrome ones.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Calling-convention and pointer-size words of 16-bit code: nothing on this machine.
#ifndef FAR
#define FAR
#endif
#ifndef NEAR
#define NEAR
#endif
#ifndef PASCAL
#define PASCAL
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif
#ifndef EXPORT
#define EXPORT
#endif

// ---------------------------------------------------------------------------------------------
// Basic types.
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = int32_t;
using BOOL = int;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPBYTE = BYTE*;
using LPWORD = WORD*;
using LPDWORD = DWORD*;
using HPSTR = char*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using DWORD_PTR = uintptr_t;
using COLORREF = DWORD;
using ATOM = WORD;
using FOURCC = DWORD;
using MMRESULT = UINT;

using HANDLE = WORD;
using HWND = HANDLE;
using HDC = HANDLE;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using HGDIOBJ = HANDLE;
using HPALETTE = HANDLE;
using HBITMAP = HANDLE;
using HBRUSH = HANDLE;
using HPEN = HANDLE;
using HFONT = HANDLE;
using HINSTANCE = HANDLE;
using HMODULE = HANDLE;
using HICON = HANDLE;
using HCURSOR = HANDLE;
using HMENU = HANDLE;
using HACCEL = HANDLE;
using HTASK = HANDLE;
using HWAVEOUT = HANDLE;
using HMMIO = HANDLE;
using HFILE = int;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr HFILE HFILE_ERROR = -1;
constexpr HWND HWND_BROADCAST = 0xFFFF;  // SendMessage to every top-level window
constexpr HWND HWND_TOP = 0;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);
using FARPROC = void (*)();
// timeSetEvent callback: (timer id, message (0), user word, 0, 0).
using LPTIMECALLBACK = void (*)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);
// waveOutOpen CALLBACK_FUNCTION callback: (device, WOM_*, instance word, param1 (WAVEHDR* for WOM_DONE), 0).
using LPWAVECALLBACK = void (*)(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                                DWORD_PTR dwParam2);

// ---------------------------------------------------------------------------------------------
// Word and colour helpers.
constexpr WORD LOWORD(DWORD_PTR l) { return WORD(l & 0xFFFF); }
constexpr WORD HIWORD(DWORD_PTR l) { return WORD((l >> 16) & 0xFFFF); }
constexpr BYTE LOBYTE(WORD w) { return BYTE(w & 0xFF); }
constexpr BYTE HIBYTE(WORD w) { return BYTE(w >> 8); }
constexpr DWORD MAKELONG(WORD lo, WORD hi) { return DWORD(lo) | (DWORD(hi) << 16); }
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return LPARAM(MAKELONG(lo, hi)); }
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }
constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }
constexpr COLORREF PALETTEINDEX(WORD i) { return 0x01000000u | i; }
constexpr COLORREF PALETTERGB(BYTE r, BYTE g, BYTE b) { return 0x02000000u | RGB(r, g, b); }
constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
    return FOURCC(BYTE(a)) | (FOURCC(BYTE(b)) << 8) | (FOURCC(BYTE(c)) << 16) | (FOURCC(BYTE(d)) << 24);
}
// A resource named by number, or an ordinal for GetProcAddress.
inline LPCSTR MAKEINTRESOURCE(WORD id) { return reinterpret_cast<LPCSTR>(uintptr_t(id)); }
inline bool IS_INTRESOURCE(LPCSTR p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }

// ---------------------------------------------------------------------------------------------
// Structures.
struct POINT {
    int x = 0, y = 0;
};
struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;
};
using LPRECT = RECT*;
using LPPOINT = POINT*;

struct MSG {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
};
using LPMSG = MSG*;

struct PAINTSTRUCT {
    HDC hdc = 0;
    BOOL fErase = 0;
    RECT rcPaint;
    BOOL fRestore = 0;
    BOOL fIncUpdate = 0;
    BYTE rgbReserved[16] = {};
};

struct WNDCLASS {
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = 0;
    HICON hIcon = 0;
    HCURSOR hCursor = 0;
    HBRUSH hbrBackground = 0;  // a brush, or a system colour number + 1
    LPCSTR lpszMenuName = nullptr;
    LPCSTR lpszClassName = nullptr;
};

// lParam of WM_CREATE (and WM_NCCREATE).
struct CREATESTRUCT {
    LPVOID lpCreateParams = nullptr;
    HINSTANCE hInstance = 0;
    HMENU hMenu = 0;
    HWND hwndParent = 0;
    int cy = 0, cx = 0, y = 0, x = 0;
    LONG style = 0;
    LPCSTR lpszName = nullptr;
    LPCSTR lpszClass = nullptr;
    DWORD dwExStyle = 0;
};

// lParam of WM_WINDOWPOSCHANGED.
struct WINDOWPOS {
    HWND hwnd = 0;
    HWND hwndInsertAfter = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    UINT flags = 0;
};

// lParam of WM_DRAWITEM.
struct DRAWITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemAction = 0;
    UINT itemState = 0;
    HWND hwndItem = 0;
    HDC hDC = 0;
    RECT rcItem;
    DWORD_PTR itemData = 0;
};

struct BITMAP {
    int bmType = 0;
    int bmWidth = 0;
    int bmHeight = 0;
    int bmWidthBytes = 0;
    BYTE bmPlanes = 0;
    BYTE bmBitsPixel = 0;
    void* bmBits = nullptr;
};

struct RGBQUAD {
    BYTE rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

struct BITMAPINFOHEADER {
    DWORD biSize = 40;
    LONG biWidth = 0;
    LONG biHeight = 0;  // positive: bottom-up rows
    WORD biPlanes = 1;
    WORD biBitCount = 0;
    DWORD biCompression = 0;
    DWORD biSizeImage = 0;
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

// The colour table follows the header (biSize bytes after its start): RGBQUADs with DIB_RGB_COLORS,
// 16-bit indices into the selected logical palette with DIB_PAL_COLORS. Allocate the header plus the
// whole table (e.g. 40 + 256 x 4 bytes).
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct PALETTEENTRY {
    BYTE peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};

// palNumEntries entries follow (allocate 4 + n x 4 bytes).
struct LOGPALETTE {
    WORD palVersion = 0x300;
    WORD palNumEntries = 0;
    PALETTEENTRY palPalEntry[1];
};

constexpr int OFS_MAXPATHNAME = 128;
struct OFSTRUCT {
    BYTE cBytes = 0;
    BYTE fFixedDisk = 0;
    WORD nErrCode = 0;
    BYTE reserved[4] = {};
    char szPathName[OFS_MAXPATHNAME] = {};
};

struct OPENFILENAME {
    DWORD lStructSize = 0;
    HWND hwndOwner = 0;
    HINSTANCE hInstance = 0;
    LPCSTR lpstrFilter = nullptr;
    LPSTR lpstrCustomFilter = nullptr;
    DWORD nMaxCustFilter = 0;
    DWORD nFilterIndex = 0;
    LPSTR lpstrFile = nullptr;
    DWORD nMaxFile = 0;
    LPSTR lpstrFileTitle = nullptr;
    DWORD nMaxFileTitle = 0;
    LPCSTR lpstrInitialDir = nullptr;
    LPCSTR lpstrTitle = nullptr;
    DWORD Flags = 0;
    WORD nFileOffset = 0;
    WORD nFileExtension = 0;
    LPCSTR lpstrDefExt = nullptr;
    LPARAM lCustData = 0;
    void* lpfnHook = nullptr;
    LPCSTR lpTemplateName = nullptr;
};

// The wave formats keep their file layout (packed to 2 bytes): WAVEFORMAT 14 bytes, PCMWAVEFORMAT 16.
#pragma pack(push, 2)
struct WAVEFORMAT {
    WORD wFormatTag = 0;
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    DWORD nAvgBytesPerSec = 0;
    WORD nBlockAlign = 0;
};
struct PCMWAVEFORMAT {
    WAVEFORMAT wf;
    WORD wBitsPerSample = 0;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMAT) == 14 && sizeof(PCMWAVEFORMAT) == 16, "wave format layout");

struct WAVEHDR {
    LPSTR lpData = nullptr;
    DWORD dwBufferLength = 0;
    DWORD dwBytesRecorded = 0;
    DWORD_PTR dwUser = 0;
    DWORD dwFlags = 0;
    DWORD dwLoops = 0;
    WAVEHDR* lpNext = nullptr;
    DWORD_PTR reserved = 0;
};
using LPWAVEHDR = WAVEHDR*;

struct WAVEOUTCAPS {
    WORD wMid = 0;
    WORD wPid = 0;
    UINT vDriverVersion = 0;
    char szPname[32] = {};
    DWORD dwFormats = 0;
    WORD wChannels = 0;
    DWORD dwSupport = 0;
};

struct MMCKINFO {
    FOURCC ckid = 0;
    DWORD cksize = 0;
    FOURCC fccType = 0;
    DWORD dwDataOffset = 0;
    DWORD dwFlags = 0;
};
using LPMMCKINFO = MMCKINFO*;

struct MMIOINFO {
    DWORD dwFlags = 0;
    FOURCC fccIOProc = 0;
    void* pIOProc = nullptr;
    UINT wErrorRet = 0;
    // the rest of the real structure is not used by the system
};

using LPCREATESTRUCT = CREATESTRUCT*;
using LPWINDOWPOS = WINDOWPOS*;
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;
using LPPAINTSTRUCT = PAINTSTRUCT*;
using LPBITMAPINFO = BITMAPINFO*;
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;
using LPLOGPALETTE = LOGPALETTE*;
using LPPALETTEENTRY = PALETTEENTRY*;
using LPOPENFILENAME = OPENFILENAME*;
using LPOFSTRUCT = OFSTRUCT*;
using LPWAVEFORMAT = WAVEFORMAT*;
using LPPCMWAVEFORMAT = PCMWAVEFORMAT*;

// ---------------------------------------------------------------------------------------------
// Constants: KERNEL.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_NOCOMPACT = 0x0010;
constexpr UINT GMEM_NODISCARD = 0x0020;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_MODIFY = 0x0080;
constexpr UINT GMEM_DISCARDABLE = 0x0100;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
constexpr UINT GMEM_LOCKCOUNT = 0x00FF;
constexpr UINT GMEM_DISCARDED = 0x4000;
constexpr UINT GMEM_INVALID_HANDLE = 0x8000;  // GlobalFlags of a handle that is not allocated

constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_COMPAT = 0x0000;
constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr UINT OF_SHARE_DENY_READ = 0x0030;
constexpr UINT OF_SHARE_DENY_NONE = 0x0040;
constexpr UINT OF_PARSE = 0x0100;
constexpr UINT OF_DELETE = 0x0200;
constexpr UINT OF_VERIFY = 0x0400;
constexpr UINT OF_CANCEL = 0x0800;
constexpr UINT OF_CREATE = 0x1000;
constexpr UINT OF_PROMPT = 0x2000;
constexpr UINT OF_EXIST = 0x4000;
constexpr UINT OF_REOPEN = 0x8000;


// ---------------------------------------------------------------------------------------------
// Constants: USER.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_QUERYNEWPALETTE = 0x030F;
constexpr UINT WM_PALETTEISCHANGING = 0x0310;
constexpr UINT WM_PALETTECHANGED = 0x0311;
constexpr UINT WM_USER = 0x0400;

constexpr UINT SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2, SIZE_MAXSHOW = 3, SIZE_MAXHIDE = 4;

constexpr UINT MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_POPUPWINDOW = 0x80880000;
constexpr DWORD DS_ABSALIGN = 0x01;
constexpr DWORD DS_SYSMODAL = 0x02;
constexpr DWORD DS_LOCALEDIT = 0x20;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_NOIDLEMSG = 0x100;

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;
constexpr UINT CS_CLASSDC = 0x0040;
constexpr UINT CS_PARENTDC = 0x0080;
constexpr UINT CS_SAVEBITS = 0x0800;

constexpr int CW_USEDEFAULT = int(int16_t(0x8000));  // -32768, the 16-bit value 8000h

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

constexpr int GWL_WNDPROC = -4;
constexpr int GWW_HINSTANCE = -6;
constexpr int GWW_HWNDPARENT = -8;
constexpr int GWW_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int DWL_MSGRESULT = 0;
constexpr int GCW_HBRBACKGROUND = -10;
constexpr int GCW_HCURSOR = -12;
constexpr int GCW_HICON = -14;
constexpr int GCW_HMODULE = -16;
constexpr int GCW_CBWNDEXTRA = -18;
constexpr int GCW_CBCLSEXTRA = -20;
constexpr int GCL_WNDPROC = -24;
constexpr int GCW_STYLE = -26;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// Message boxes.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONSTOP = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONASTERISK = 0x0040;
constexpr UINT MB_ICONINFORMATION = 0x0040;
constexpr UINT MB_DEFBUTTON1 = 0x0000;
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_DEFBUTTON3 = 0x0200;
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Controls.
constexpr DWORD SS_LEFT = 0x00;
constexpr DWORD SS_CENTER = 0x01;
constexpr DWORD SS_RIGHT = 0x02;
constexpr DWORD SS_ICON = 0x03;
constexpr DWORD SS_BLACKRECT = 0x04;
constexpr DWORD SS_GRAYRECT = 0x05;
constexpr DWORD SS_WHITERECT = 0x06;
constexpr DWORD SS_BLACKFRAME = 0x07;
constexpr DWORD SS_GRAYFRAME = 0x08;
constexpr DWORD SS_WHITEFRAME = 0x09;
constexpr DWORD SS_SIMPLE = 0x0B;
constexpr DWORD SS_LEFTNOWORDWRAP = 0x0C;
constexpr DWORD SS_NOPREFIX = 0x80;
constexpr DWORD BS_PUSHBUTTON = 0x00;
constexpr DWORD BS_DEFPUSHBUTTON = 0x01;
constexpr DWORD BS_CHECKBOX = 0x02;
constexpr DWORD BS_GROUPBOX = 0x07;
constexpr DWORD BS_OWNERDRAW = 0x0B;
constexpr UINT BN_CLICKED = 0;

constexpr UINT ODT_MENU = 1, ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4;
constexpr UINT ODS_SELECTED = 0x0001, ODS_GRAYED = 0x0002, ODS_DISABLED = 0x0004, ODS_CHECKED = 0x0008,
               ODS_FOCUS = 0x0010;

// Menus and accelerators.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_BITMAP = 0x0004;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FNOINVERT = 0x02;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

// System commands.
constexpr UINT SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030, SC_CLOSE = 0xF060,
               SC_RESTORE = 0xF120;

// Cursors and icons.
inline LPCSTR IDC_ARROW = MAKEINTRESOURCE(32512);
inline LPCSTR IDC_IBEAM = MAKEINTRESOURCE(32513);
inline LPCSTR IDC_WAIT = MAKEINTRESOURCE(32514);
inline LPCSTR IDC_CROSS = MAKEINTRESOURCE(32515);
inline LPCSTR IDI_APPLICATION = MAKEINTRESOURCE(32512);
inline LPCSTR IDI_EXCLAMATION = MAKEINTRESOURCE(32515);

// Virtual keys.
constexpr int VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_BACK = 0x08, VK_TAB = 0x09,
              VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13,
              VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
              VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D,
              VK_DELETE = 0x2E, VK_HELP = 0x2F, VK_F1 = 0x70, VK_F10 = 0x79, VK_F12 = 0x7B;

// System colours and metrics.
constexpr int COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3,
              COLOR_MENU = 4, COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7, COLOR_WINDOWTEXT = 8,
              COLOR_CAPTIONTEXT = 9, COLOR_ACTIVEBORDER = 10, COLOR_INACTIVEBORDER = 11,
              COLOR_APPWORKSPACE = 12, COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15,
              COLOR_BTNSHADOW = 16, COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18, COLOR_INACTIVECAPTIONTEXT = 19,
              COLOR_BTNHIGHLIGHT = 20;
constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CYCAPTION = 4,
              SM_CXBORDER = 5, SM_CYBORDER = 6, SM_CXDLGFRAME = 7, SM_CYDLGFRAME = 8, SM_CXICON = 11,
              SM_CYICON = 12, SM_CXCURSOR = 13, SM_CYCURSOR = 14, SM_CYMENU = 15, SM_CXFULLSCREEN = 16,
              SM_CYFULLSCREEN = 17, SM_MOUSEPRESENT = 19, SM_CXFRAME = 32, SM_CYFRAME = 33;

// Help.
constexpr UINT HELP_CONTEXT = 0x0001, HELP_QUIT = 0x0002, HELP_INDEX = 0x0003, HELP_CONTENTS = 0x0003,
               HELP_HELPONHELP = 0x0004;

// ---------------------------------------------------------------------------------------------
// Constants: GDI.
constexpr int HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, PLANES = 14, NUMCOLORS = 24, RASTERCAPS = 38,
              LOGPIXELSX = 88, LOGPIXELSY = 90, SIZEPALETTE = 104, NUMRESERVED = 106, COLORRES = 108;
constexpr int RC_BITBLT = 0x0001, RC_BANDING = 0x0002, RC_SCALING = 0x0004, RC_BITMAP64 = 0x0008,
              RC_DI_BITMAP = 0x0080, RC_PALETTE = 0x0100, RC_DIBTODEV = 0x0200, RC_BIGFONT = 0x0400,
              RC_STRETCHBLT = 0x0800, RC_FLOODFILL = 0x1000, RC_STRETCHDIB = 0x2000;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;
constexpr DWORD BI_RGB = 0;

constexpr BYTE PC_RESERVED = 0x01;
constexpr BYTE PC_EXPLICIT = 0x02;
constexpr BYTE PC_NOCOLLAPSE = 0x04;

constexpr UINT SYSPAL_ERROR = 0;
constexpr UINT SYSPAL_STATIC = 1;
constexpr UINT SYSPAL_NOSTATIC = 2;

constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
constexpr DWORD PSDPXAX = 0x00B8074A;  // paints the brush where the source is 0, keeps the destination elsewhere

constexpr int BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3;

constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4,
              NULL_BRUSH = 5, HOLLOW_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8,
              SYSTEM_FONT = 13, DEFAULT_PALETTE = 15;
constexpr int PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_NULL = 5;
constexpr int TRANSPARENT = 1, OPAQUE = 2;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
constexpr UINT GDI_ERROR = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------------
// Constants: MMSYSTEM and COMMDLG.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;
constexpr MMRESULT MMIOERR_CANNOTOPEN = 257 + 2;
constexpr MMRESULT MMIOERR_CANNOTREAD = 257 + 4;
constexpr MMRESULT MMIOERR_CANNOTSEEK = 257 + 6;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = 257 + 8;

constexpr UINT TIME_ONESHOT = 0;
constexpr UINT TIME_PERIODIC = 1;

constexpr UINT WAVE_MAPPER = UINT(-1);
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD CALLBACK_TASK = 0x00020000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
constexpr DWORD WAVE_ALLOWSYNC = 0x0002;
constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;
constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_BEGINLOOP = 0x04;
constexpr DWORD WHDR_ENDLOOP = 0x08;
constexpr DWORD WHDR_INQUEUE = 0x10;
constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr DWORD WAVE_FORMAT_1M08 = 0x001, WAVE_FORMAT_1S08 = 0x002, WAVE_FORMAT_1M16 = 0x004,
                WAVE_FORMAT_1S16 = 0x008, WAVE_FORMAT_2M08 = 0x010, WAVE_FORMAT_2S08 = 0x020,
                WAVE_FORMAT_2M16 = 0x040, WAVE_FORMAT_2S16 = 0x080, WAVE_FORMAT_4M08 = 0x100,
                WAVE_FORMAT_4S08 = 0x200, WAVE_FORMAT_4M16 = 0x400, WAVE_FORMAT_4S16 = 0x800;
constexpr DWORD WAVECAPS_PITCH = 0x01, WAVECAPS_PLAYBACKRATE = 0x02, WAVECAPS_VOLUME = 0x04,
                WAVECAPS_LRVOLUME = 0x08, WAVECAPS_SYNC = 0x10;

constexpr DWORD MMIO_READ = 0x00000000;
constexpr DWORD MMIO_WRITE = 0x00000001;
constexpr DWORD MMIO_READWRITE = 0x00000002;
constexpr DWORD MMIO_ALLOCBUF = 0x00010000;
constexpr UINT MMIO_FINDCHUNK = 0x0010;
constexpr UINT MMIO_FINDRIFF = 0x0020;
constexpr UINT MMIO_FINDLIST = 0x0040;
constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

constexpr DWORD OFN_READONLY = 0x0001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x0002;
constexpr DWORD OFN_HIDEREADONLY = 0x0004;
constexpr DWORD OFN_NOCHANGEDIR = 0x0008;
constexpr DWORD OFN_SHOWHELP = 0x0010;
constexpr DWORD OFN_PATHMUSTEXIST = 0x0800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;

// ---------------------------------------------------------------------------------------------
// KERNEL.
HGLOBAL GlobalAlloc(UINT flags, DWORD size);
HGLOBAL GlobalReAlloc(HGLOBAL h, DWORD size, UINT flags);
void* GlobalLock(HGLOBAL h);                  // nullptr for a bad handle
BOOL GlobalUnlock(HGLOBAL h);                 // non-zero while still locked
HGLOBAL GlobalFree(HGLOBAL h);                // 0 on success; the handle back on failure (also reported)
UINT GlobalFlags(HGLOBAL h);                  // lock count in GMEM_LOCKCOUNT; GMEM_INVALID_HANDLE if bad
DWORD GlobalSize(HGLOBAL h);                  // 0 for a bad handle
DWORD GlobalCompact(DWORD minFree);           // the free memory of the budget
HGLOBAL GlobalHandle(const void* p);          // the block a locked pointer lies in (0 if none)
BOOL UnlockData(int dummy);
BOOL LockData(int dummy);
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE inst);  // the procedure itself
void FreeProcInstance(FARPROC proc);

HFILE OpenFile(LPCSTR name, OFSTRUCT* of, UINT style);
HFILE _lopen(LPCSTR path, int mode);
HFILE _lcreat(LPCSTR path, int attribute);
UINT _lread(HFILE h, void* buf, UINT count);         // count read, or UINT(-1) (HFILE_ERROR) on error
long _hread(HFILE h, void* buf, long count);
UINT _lwrite(HFILE h, const void* buf, UINT count);  // count written, or UINT(-1) on error
long _hwrite(HFILE h, const void* buf, long count);
LONG _llseek(HFILE h, LONG offset, int origin);      // new position or -1
HFILE _lclose(HFILE h);                              // 0, or HFILE_ERROR

int LoadString(HINSTANCE inst, UINT id, LPSTR buf, int size);  // characters copied (0 = no string)
HMODULE LoadLibrary(LPCSTR name);                             // below 32 is an error code
FARPROC GetProcAddress(HMODULE mod, LPCSTR name_or_ordinal);  // MAKEINTRESOURCE(n) for ordinal n
void FreeLibrary(HMODULE mod);
HMODULE GetModuleHandle(LPCSTR name);
int GetModuleFileName(HINSTANCE inst, LPSTR buf, int size);
void OutputDebugString(LPCSTR text);                          // to the trace
DWORD GetTickCount();                                         // machine time in ms
int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, int size, LPCSTR file);
UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int def, LPCSTR file);
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
int GetProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, int size);  // "win.ini"
BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value);
UINT GetWindowsDirectory(LPSTR buf, UINT size);
HTASK GetCurrentTask();

// ---------------------------------------------------------------------------------------------
// USER: classes and windows.
ATOM RegisterClass(const WNDCLASS* wc);
BOOL UnregisterClass(LPCSTR name, HINSTANCE inst);
BOOL GetClassInfo(HINSTANCE inst, LPCSTR name, WNDCLASS* out);
HWND CreateWindow(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int w, int h, HWND parent,
                  HMENU menu, HINSTANCE inst, void* param);
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int w, int h,
                    HWND parent, HMENU menu, HINSTANCE inst, void* param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd);  // previous visibility
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
void SetWindowText(HWND hwnd, LPCSTR text);
int GetWindowText(HWND hwnd, LPSTR buf, int size);
void GetClientRect(HWND hwnd, RECT* r);
void GetWindowRect(HWND hwnd, RECT* r);  // screen coordinates
void ClientToScreen(HWND hwnd, POINT* p);
void ScreenToClient(HWND hwnd, POINT* p);
LONG_PTR GetWindowLong(HWND hwnd, int index);
LONG_PTR SetWindowLong(HWND hwnd, int index, LONG_PTR value);  // the previous value
WORD GetWindowWord(HWND hwnd, int index);
WORD SetWindowWord(HWND hwnd, int index, WORD value);
WORD GetClassWord(HWND hwnd, int index);
LONG_PTR GetClassLong(HWND hwnd, int index);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// CallWindowProc with the LONG_PTR GetWindowLong(GWL_WNDPROC) returned.
LRESULT CallWindowProc(LONG_PTR proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
HWND GetParent(HWND hwnd);
HWND SetActiveWindow(HWND hwnd);  // previous active window
HWND GetActiveWindow();
HWND SetFocus(HWND hwnd);         // previous focus
HWND GetFocus();
HTASK GetWindowTask(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
HWND WindowFromPoint(POINT p);
HWND GetDesktopWindow();

// USER: the message queue.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last);  // 0 for WM_QUIT
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL WaitMessage();
BOOL InSendMessage();
DWORD GetMessageTime();
int GetKeyState(int vk);  // high bit set while the key is down

// USER: painting.
BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* r);
BOOL UpdateWindow(HWND hwnd);
BOOL GetUpdateRect(HWND hwnd, RECT* r, BOOL erase);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC GetDC(HWND hwnd);  // 0 = the screen
int ReleaseDC(HWND hwnd, HDC hdc);

// USER: dialogs and controls.
HWND CreateDialog(HINSTANCE inst, LPCSTR templateName, HWND owner, DLGPROC proc);
HWND CreateDialogParam(HINSTANCE inst, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
int DialogBox(HINSTANCE inst, LPCSTR templateName, HWND owner, DLGPROC proc);
int DialogBoxParam(HINSTANCE inst, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dlg, int result);
HWND GetDlgItem(HWND dlg, int id);
int GetDlgCtrlID(HWND hwnd);
void SetDlgItemText(HWND dlg, int id, LPCSTR text);
int GetDlgItemText(HWND dlg, int id, LPSTR buf, int size);
LRESULT SendDlgItemMessage(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL IsDialogMessage(HWND dlg, MSG* msg);
LRESULT DefDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
void MapDialogRect(HWND dlg, RECT* r);
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
void MessageBeep(UINT type);

// USER: menus, accelerators, resources, cursor, help, system values, text.
HMENU GetSystemMenu(HWND hwnd, BOOL revert);
BOOL AppendMenu(HMENU menu, UINT flags, UINT id, LPCSTR text);
HACCEL LoadAccelerators(HINSTANCE inst, LPCSTR name);
int TranslateAccelerator(HWND hwnd, HACCEL accel, MSG* msg);
HBITMAP LoadBitmap(HINSTANCE inst, LPCSTR name);
HICON LoadIcon(HINSTANCE inst, LPCSTR name);
HCURSOR LoadCursor(HINSTANCE inst, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);  // previous cursor
HCURSOR GetCursor();
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);
BOOL WinHelp(HWND hwnd, LPCSTR file, UINT command, DWORD_PTR data);
DWORD GetSysColor(int index);
int GetSystemMetrics(int index);
// 16-bit formatting: %d %u %x %X %c %s with flags, width and precision; 'l' marks a 32-bit (LONG)
// argument; at most 1024 characters are written, the zero byte included.
int wsprintf(LPSTR buf, LPCSTR fmt, ...);
int wvsprintf(LPSTR buf, LPCSTR fmt, va_list args);
LPSTR AnsiUpper(LPSTR s);
LPSTR AnsiLower(LPSTR s);
int lstrlen(LPCSTR s);
LPSTR lstrcpy(LPSTR dst, LPCSTR src);
LPSTR lstrcat(LPSTR dst, LPCSTR src);
int lstrcmpi(LPCSTR a, LPCSTR b);

// ---------------------------------------------------------------------------------------------
// GDI.
int GetDeviceCaps(HDC hdc, int index);
HDC CreateCompatibleDC(HDC hdc);  // 0 = compatible with the screen
BOOL DeleteDC(HDC hdc);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);  // previous object of that kind
BOOL DeleteObject(HGDIOBJ obj);
int GetObject(HGDIOBJ obj, int size, void* out);  // BITMAP, or the entry count (WORD) of a palette
HGDIOBJ GetStockObject(int index);
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HBITMAP CreateCompatibleBitmap(HDC hdc, int w, int h);
HBITMAP CreateBitmap(int w, int h, UINT planes, UINT bitsPerPixel, const void* bits);
COLORREF SetTextColor(HDC hdc, COLORREF c);
COLORREF SetBkColor(HDC hdc, COLORREF c);
COLORREF GetTextColor(HDC hdc);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
DWORD MoveTo(HDC hdc, int x, int y);  // previous position, MAKELONG(x, y)
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old);
BOOL LineTo(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c);
COLORREF GetPixel(HDC hdc, int x, int y);
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);
BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop);
int SetStretchBltMode(HDC hdc, int mode);  // previous mode
int GetStretchBltMode(HDC hdc);
int FillRect(HDC hdc, const RECT* r, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* r, HBRUSH brush);
BOOL RectVisible(HDC hdc, const RECT* r);
BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count);

// Scan lines of a DIB count from the bottom: `start` is the first scan line given, `bits` addresses it.
int SetDIBits(HDC hdc, HBITMAP bmp, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi,
              UINT usage);
int SetDIBitsToDevice(HDC hdc, int x, int y, int w, int h, int srcX, int srcY, UINT start, UINT lines,
                      const void* bits, const BITMAPINFO* bmi, UINT usage);
int StretchDIBits(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                  const BITMAPINFO* bmi, UINT usage, DWORD rop);
int GetDIBits(HDC hdc, HBITMAP bmp, UINT start, UINT lines, void* bits, BITMAPINFO* bmi, UINT usage);

HPALETTE CreatePalette(const LOGPALETTE* lp);
HPALETTE SelectPalette(HDC hdc, HPALETTE pal, BOOL forceBackground);  // previous palette
UINT RealizePalette(HDC hdc);  // entries of the system palette changed (GDI_ERROR on failure)
BOOL UnrealizeObject(HGDIOBJ obj);
void AnimatePalette(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries);
UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT count, const PALETTEENTRY* entries);
UINT GetPaletteEntries(HPALETTE pal, UINT start, UINT count, PALETTEENTRY* entries);
UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, PALETTEENTRY* entries);
UINT SetSystemPaletteUse(HDC hdc, UINT use);  // previous use
UINT GetSystemPaletteUse(HDC hdc);
UINT GetNearestPaletteIndex(HPALETTE pal, COLORREF c);

// ---------------------------------------------------------------------------------------------
// MMSYSTEM.
UINT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK proc, DWORD_PTR user, UINT flags);  // 0 = refused
MMRESULT timeKillEvent(UINT id);
DWORD timeGetTime();

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCaps(UINT device, WAVEOUTCAPS* caps, UINT size);
MMRESULT waveOutOpen(HWAVEOUT* out, UINT device, const WAVEFORMAT* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutClose(HWAVEOUT h);
MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* hdr, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* hdr, UINT size);
MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR* hdr, UINT size);
MMRESULT waveOutReset(HWAVEOUT h);
MMRESULT waveOutPause(HWAVEOUT h);
MMRESULT waveOutRestart(HWAVEOUT h);
MMRESULT waveOutGetID(HWAVEOUT h, UINT* id);
MMRESULT waveOutSetVolume(UINT deviceOrHandle, DWORD volume);  // low word left, high word right
MMRESULT waveOutGetVolume(UINT deviceOrHandle, DWORD* volume);

HMMIO mmioOpen(LPSTR name, MMIOINFO* info, DWORD flags);  // 0 on failure (wErrorRet set when info given)
MMRESULT mmioClose(HMMIO h, UINT flags);
LONG mmioRead(HMMIO h, HPSTR buf, LONG count);  // bytes read, -1 on error
LONG mmioSeek(HMMIO h, LONG offset, int origin);
MMRESULT mmioDescend(HMMIO h, MMCKINFO* ck, const MMCKINFO* parent, UINT flags);
MMRESULT mmioAscend(HMMIO h, MMCKINFO* ck, UINT flags);

// ---------------------------------------------------------------------------------------------
// COMMDLG.
BOOL GetOpenFileName(OPENFILENAME* ofn);  // non-zero with the chosen path in lpstrFile; 0 on cancel
DWORD CommDlgExtendedError();

// =============================================================================================
// The harness: resources, modules, programs, fault injection and probes for tests.
namespace win {

// ---- Resources: C++ tables a module registers for its instance. Names compare without case.
struct DialogItem {
    std::string class_name;  // "BUTTON", "STATIC", or a registered class
    std::string text;
    int id = 0;
    DWORD style = 0;  // WS_CHILD and WS_VISIBLE are implied
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};
struct DialogTemplate {
    std::string name;
    DWORD style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units; x = CW_USEDEFAULT for the default position
    std::string caption;
    std::string class_name;  // empty: the dialog class
    std::string font;
    int point_size = 0;
    std::vector<DialogItem> items;
};
struct BitmapResource {
    std::string name;
    int width = 0, height = 0;
    int bits_per_pixel = 1;        // 1, 4 or 8
    std::vector<RGBQUAD> colors;   // the colour table (1 bpp: defaults to black, white)
    // Pixels, top row first: one row per string, one hex digit (0-9, a-f) per pixel, or '.' for 0
    // and '#' for 1. Or `pixels`: width x height indices, top row first (used when rows is empty).
    std::vector<std::string> rows;
    std::vector<uint8_t> pixels;
};
struct Accelerator {
    BYTE flags = 0;  // FVIRTKEY, FCONTROL, FSHIFT, FALT; without FVIRTKEY `key` is a character
    WORD key = 0;
    WORD command = 0;
};
struct AcceleratorTable {
    std::string name;
    std::vector<Accelerator> entries;
};
struct StringResource {
    UINT id = 0;
    std::string text;
};
struct ResourceTable {
    std::vector<StringResource> strings;
    std::vector<DialogTemplate> dialogs;
    std::vector<BitmapResource> bitmaps;
    std::vector<AcceleratorTable> accelerators;
    std::vector<std::string> icons;  // icon names; LoadIcon of any other name fails
};
// Adds a module's resources to an instance (several tables may be added to one instance).
void register_resources(HINSTANCE inst, const ResourceTable& table);

// ---- Modules. A library is a shared object exporting one extern "C" object named
// `rovkit_module_table` of type ModuleTable. LoadLibrary("NAME.DLL") finds, in this order, the host
// file the DOS name maps to, then lib<name>.so (lower case, no extension) beside the program, in
// ROVKIT_BIN_DIR and in the directory of the platform library.
struct ExportEntry {
    WORD ordinal = 0;
    const char* name = nullptr;
    FARPROC proc = nullptr;
};
struct ModuleTable {
    const char* module_name = nullptr;           // e.g. "ROV"
    const ExportEntry* exports = nullptr;
    size_t export_count = 0;
    const ResourceTable* resources = nullptr;    // registered for the instance before LibMain
    // The library entry, called once at the first load: (instance, data segment, heap size, command
    // line); 0 refuses the load. May be null.
    int (*lib_main)(HINSTANCE inst, WORD dataSeg, WORD heapSize, LPSTR cmdLine) = nullptr;
    // Called at the last FreeLibrary with WEP_FREE_DLL (a reset forgets modules without it). May be null.
    int (*wep)(int param) = nullptr;
};
constexpr int WEP_FREE_DLL = 0;
constexpr int WEP_SYSTEM_EXIT = 1;
#define ROVKIT_MODULE_TABLE_SYMBOL "rovkit_module_table"
// Loads a module from a table already in the process (a library linked into a test) as LoadLibrary
// would: one instance per table, a use count, LibMain at the first load.
HMODULE attach_module(const ModuleTable* table);

// ---- Programs. A Windows program is `int PASCAL <name>_win_main(HINSTANCE, HINSTANCE, LPSTR, int)`
// and a thin main calling run_program, which sets up the machine (dos::run_program), makes the
// program's instance with its resources, joins argv[1..] with spaces into the command line and
// returns WinMain's result (the exit code).
using WinMainFn = int (*)(HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show);
int run_program(WinMainFn entry, int argc, char** argv, const ResourceTable* resources = nullptr,
                bool from_env = true);
// For in-process tests that call Windows code directly: a program instance with these resources.
HINSTANCE make_instance(const char* module_name, const ResourceTable* resources = nullptr);

// ---- Errors the layer detects in its caller (a bad or double GlobalFree, a handle of the wrong
// kind, an unknown ordinal...). Each is traced and printed on stderr; then the error hook runs. The
// default hook aborts the process, so no test passes over one; a test that provokes one on purpose
// installs its own hook (or counts them) and restores the default with set_error_hook(nullptr).
void set_error_hook(std::function<void(const std::string& message)> hook);
const std::vector<std::string>& errors();  // every error since the last reset
void clear_errors();

// ---- Settings and fault injection. Counts start at 1 with the next call.
void set_memory_budget(uint64_t bytes);  // default: ROVKIT_WINMEM (KB) or 64 MB
uint64_t memory_in_use();
size_t global_blocks();                   // blocks allocated and not freed
size_t gdi_objects();                     // pens, brushes, fonts, palettes and bitmaps not deleted (stock ones aside)
size_t open_dcs();                        // DCs got or created and not yet released or deleted
namespace fault {
void clear();
void fail_alloc(int nth);                 // the nth GlobalAlloc/GlobalReAlloc fails
void fail_alloc_size(DWORD min_size);     // every allocation of at least this many bytes fails
void fail_lock(int nth);                  // the nth GlobalLock returns nullptr
// _lwrite/_hwrite write this many more bytes in all, then fall short (a full disk); -1 no limit.
void short_write_after(int64_t bytes);
void fail_stretchblt_rows(int min_rows);  // StretchBlt fails for sources of at least this many rows
void fail_getdc(int nth);                 // the nth GetDC returns 0
void fail_timer(int nth);                 // the nth timeSetEvent is refused
void refuse_timers_from(int nth);         // the nth timeSetEvent and every later one are refused (0 off)
void fail_create_palette(int nth);
void fail_bitmap(int nth);                // the nth CreateCompatibleBitmap/CreateBitmap fails
void wave_devices(UINT n);                // waveOutGetNumDevs (default 1)
}  // namespace fault

// ---- Answers for the next file dialogs and message boxes; these come before the input script's
// "answer open" and "answer box" lines.
void answer_open(const std::string& path);  // "cancel" cancels
void answer_box(int button);                // IDOK, IDCANCEL, IDYES...
// What the last GetOpenFileName was given (strings copied; the filter keeps its zero bytes, up to
// and including the closing pair). `calls` counts the calls since the reset.
struct OpenFileRecord {
    int calls = 0;
    DWORD struct_size = 0;
    HWND owner = 0;
    HINSTANCE instance = 0;
    std::string filter, initial_dir, title;
    bool has_custom_filter = false;
    DWORD filter_index = 0;
    DWORD max_file = 0, max_file_title = 0;
    bool has_file_title = false;
    std::string file_on_entry;  // the file buffer as the dialog found it
    DWORD flags = 0;
};
const OpenFileRecord& last_open_file();
struct BoxRecord {
    HWND owner;
    std::string text, caption;
    UINT type;
    int answer;
};
const std::vector<BoxRecord>& message_boxes();  // every box shown since the reset
struct HelpRecord {
    std::string file;
    UINT command;
};
const std::vector<HelpRecord>& help_calls();

// ---- Input for in-process tests (the script does the same in whole-program runs).
void key_press(int vk, bool ctrl = false, bool shift = false, bool alt = false);  // to the focus window
void mouse_click(int x, int y);  // screen coordinates, to the window under the point
void mouse_move(int x, int y);
void mouse_press(int x, int y);    // the left button (after a move when the position changes)
void mouse_release(int x, int y);
void run_pending();              // runs due timer and wave callbacks now (as a retrieval would)

// ---- A window of another task, for palette and activation rules.
HWND foreign_window();           // created on first use (a top-level window of task 2)
// The other task realises a palette of its own in the foreground (its window becomes active):
// the system palette takes its colours and every top-level window gets WM_PALETTECHANGED with
// wParam = the foreign window. Returns the number of system entries changed.
UINT foreign_realize(const PALETTEENTRY* entries, UINT count);

// ---- Probes.
// The client area of a window (or the desktop for 0) as RGB bytes, top row first, composed through
// the system palette as it is now.
std::vector<uint8_t> window_rgb(HWND hwnd, int* width, int* height);
// The pixel values of a bitmap (system palette indices on a palette display, 0xRRGGBB otherwise, 0/1
// for monochrome), top row first.
std::vector<uint32_t> bitmap_pixels(HBITMAP bmp, int* width, int* height);
void system_palette(PALETTEENTRY out[256]);
// Writes the desktop to the backend's next capture file now (as a `capture` input line does).
// Returns the path, or "" when captures are off.
std::string capture_now();
int capture_count();
HCURSOR current_cursor();
// The wave-out samples played since the reset, as they went to the sink (WAV when ROVKIT_WAV is set).
struct PlayedSound {
    WAVEFORMAT format;
    WORD bits;
    std::vector<uint8_t> data;
    DWORD volume;
};
const std::vector<PlayedSound>& played_sounds();
DWORD wave_volume();  // the volume last set with waveOutSetVolume

}  // namespace win
