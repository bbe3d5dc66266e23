// The process entry: the command line, the working folder, then either the
// configuration check or the server itself.
#pragma once

int zdr_main(int argc, const char* const* argv);
