rovkit_fuzz(rov LIBS rov MAX_LEN 16384)
