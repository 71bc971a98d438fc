/*
 * Process entry point: hands the command line to savr::Main and returns its status.
 */
#include "main/root.h"

int main(int argc, char** argv) { return savr::Main(argc, argv); }
