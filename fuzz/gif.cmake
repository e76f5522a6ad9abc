rovkit_fuzz(gif LIBS drawkit MAX_LEN 8192)
