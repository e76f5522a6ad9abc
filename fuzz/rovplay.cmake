rovkit_fuzz(rovplay LIBS rovplay_lib MAX_LEN 8192)
