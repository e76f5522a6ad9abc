rovkit_fuzz(flic LIBS flicport_lib MAX_LEN 4096)
