/*
 * Hands the arguments to QvUnzipMain and returns its exit code.
 */
#include "extractor/qvunzip_program.h"

int main(int argc, char** argv) { return qvunzip::QvUnzipMain(argc, argv); }
