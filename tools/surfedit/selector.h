// The library's file selector and its PCX and BMP modules, which the editor's LOAD, SAVE and the
// texture dialog's Load use. Until this build of the library carries them, SURFEDIT_FILE_SELECTOR
// is 0: the file dialogs then answer as cancelled and PCX and BMP texture images load nothing.
#pragma once

#if __has_include("drawkit/selfile.h")
#include "drawkit/bmp.h"
#include "drawkit/pcx.h"
#include "drawkit/selfile.h"
#define SURFEDIT_FILE_SELECTOR 1
#else
#define SURFEDIT_FILE_SELECTOR 0
#endif
