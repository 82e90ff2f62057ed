/*
 * Forwards the command line unchanged and exits with what QvZipMain returns.
 */
#include "compressor/QVZIP.h"

int main(int argc, char** argv) { return qvzip::QvZipMain(argc, argv); }
