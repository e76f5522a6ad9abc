// Image textures as the renderer and the texture stage see them. This build has no texture-image
// loader: `load_texture_image` leaves no current image, so a surface with the Image kind draws
// without the image colour and without image bumps, as it does when its image cannot be read.
#include "tools/surfedit/surfedit.h"

namespace surfedit {

void load_texture_image(const char*) { clear_current_image(); }

void clear_current_image() {}

void free_image_cache() { clear_current_image(); }

VEC3 image_texture(VEC3, VEC3 colour, double, double, double) { return colour; }

VEC3 image_bump(VEC3, VEC3 normal, double, double, double) { return normal; }

}  // namespace surfedit
