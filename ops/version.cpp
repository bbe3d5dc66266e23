/*
 * Returns ZDR_VERSION, so callers need not include zdr_version.h themselves.
 */
#include "ops/version.h"

#include "zdr_version.h"

const char* zdr_version() { return ZDR_VERSION; }
