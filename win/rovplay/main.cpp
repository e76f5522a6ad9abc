// The player program: the Windows layer runs the player's entry with its resources.
#include "win/rovplay/rovplay.h"

int main(int argc, char** argv) {
    return win::run_program(&rovplay::rovplay_win_main, argc, argv, &rovplay::resources());
}
