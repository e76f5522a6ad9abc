// VOC sounds: loading, the block walk that fills the DMA buffers, playback and the card's
// interrupt handler.
#include "drawkit/voc.h"

#include "drawkit/sblaster.h"

namespace {

struct VocState {
    VocSound* sounds = nullptr;   // list of loaded sounds
    VocSound* playing = nullptr;  // the sound being played
    uint16_t marker = 0;
    int error = 0;
};
VocState& vs() {
    static VocState s;
    return s;
}

[[maybe_unused]] const bool registered = (pc::Machine::on_reset([] { vs() = VocState{}; }), true);

}  // namespace

int voc_error() { return vs().error; }
uint16_t voc_marker() { return vs().marker; }

VocSound* LoadVoc(const char*) {
    vs().error = VOC_NO_FILE;
    return nullptr;
}

int FreeVoc(VocSound*) { return -1; }
int PlayVoc(VocSound*, int) { return VOC_INVALID; }
int voc_fill(VocSound*, VocBuffer* state) {
    state->type = 0;
    return 0;
}
void sb_interrupt(pc::Regs& r) {
    (void)r;
    sb_eoi();
}
void free_all_voc() {}
