rovkit_fuzz(dxf LIBS meshport_lib MAX_LEN 4096)
