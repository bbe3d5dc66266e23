// The build checksum a client presents when it connects: ENet's CRC-32 over
// the whole client program file.
#pragma once
#include <cstdint>

// False when the file cannot be read.
bool client_file_checksum(const char* path, uint32_t& checksum);
