/*
 * Passes the arguments to zdr_main and exits with its result.
 */
#include "shell/entry.h"

int main(int argc, char** argv) { return zdr_main(argc, argv); }
