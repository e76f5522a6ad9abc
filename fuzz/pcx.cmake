rovkit_fuzz(pcx LIBS drawkit MAX_LEN 8192)
