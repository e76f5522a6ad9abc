// A small DOS program for the tests that run a program both ways (in process and as a binary).
#pragma once

int dosdemo_main(int argc, char** argv);
