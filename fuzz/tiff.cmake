rovkit_fuzz(tiff LIBS drawkit MAX_LEN 8192)
