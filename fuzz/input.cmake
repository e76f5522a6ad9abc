rovkit_fuzz(input LIBS platform MAX_LEN 2048)
