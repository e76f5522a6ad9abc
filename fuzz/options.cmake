rovkit_fuzz(options LIBS rovplay_lib MAX_LEN 1024)
