// In-memory files for the fuzz targets (see fuzz_memfile.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Creates or replaces the file `name` with the given bytes.
void memfile_put(const char* name, const uint8_t* data, size_t size);
