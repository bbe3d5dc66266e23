// The server's version: the project version, and "+" and git describe when
// it was built from a git checkout (for example 0.3.0+b40d0ca).
#pragma once

const char* zdr_version();
