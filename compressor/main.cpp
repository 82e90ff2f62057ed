/*
 * Hands the arguments to QvZipMain, whose result becomes the exit code.
 */
#include "compressor/qvzip_program.h"

int main(int argc, char** argv) { return qvzip::QvZipMain(argc, argv); }
