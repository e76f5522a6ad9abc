rovkit_fuzz(srf LIBS surfedit_lib MAX_LEN 1024)
