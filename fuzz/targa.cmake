rovkit_fuzz(targa LIBS targa MAX_LEN 4096)
