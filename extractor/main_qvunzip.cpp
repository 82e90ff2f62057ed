/*
 * Passes argc and argv to QvUnzipMain, whose result ends the process.
 */
#include "extractor/QVUNZIP.h"

int main(int argc, char** argv) { return qvunzip::QvUnzipMain(argc, argv); }
