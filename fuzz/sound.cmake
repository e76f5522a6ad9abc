rovkit_fuzz(sound LIBS rov MAX_LEN 8192)
