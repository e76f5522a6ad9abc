rovkit_fuzz(bmp LIBS drawkit MAX_LEN 8192)
