rovkit_fuzz(dosplay LIBS drawkit MAX_LEN 16384)
