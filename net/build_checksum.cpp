/*
 * Collects the file piece by piece in memory, so that one CRC call covers it whole.
 */
#include "net/build_checksum.h"

#include <enet/enet.h>

#include <cstdio>
#include <vector>

bool client_file_checksum(const char* path, uint32_t& checksum) {
  // Binary mode, since translated line breaks would change the checksum.
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  ENetBuffer b;
  b.data = data.data();
  b.dataLength = data.size();
  checksum = enet_crc32(&b, 1);
  return true;
}
