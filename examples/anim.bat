povray +Iorbit.pov +W320 +H240 -A +K0.000 +FT -D -GA -oorbit01.tga
povray +Iorbit.pov +W320 +H240 -A +K0.125 +FT -D -GA -oorbit02.tga
povray +Iorbit.pov +W320 +H240 -A +K0.250 +FT -D -GA -oorbit03.tga
povray +Iorbit.pov +W320 +H240 -A +K0.375 +FT -D -GA -oorbit04.tga
povray +Iorbit.pov +W320 +H240 -A +K0.500 +FT -D -GA -oorbit05.tga
povray +Iorbit.pov +W320 +H240 -A +K0.625 +FT -D -GA -oorbit06.tga
povray +Iorbit.pov +W320 +H240 -A +K0.750 +FT -D -GA -oorbit07.tga
povray +Iorbit.pov +W320 +H240 -A +K0.875 +FT -D -GA -oorbit08.tga
