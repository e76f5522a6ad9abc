rovkit_fuzz(voc_dos LIBS drawkit MAX_LEN 8192)
