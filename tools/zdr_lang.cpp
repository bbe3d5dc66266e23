// Language files: compiles a source into the binary form the server loads,
// or dumps a binary back to its source.
//   zdr_lang compile SOURCE.txt OUT.bin
//   zdr_lang dump FILE.bin [OUT.txt]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/language_source.h"

namespace {

// Binary mode keeps every byte as stored, since a dump's input is not text. An empty file still
// succeeds and gives an empty string.
bool read_file(const char* path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Replaces an existing file. If the open fails, the stream is already in a failed state, so the
// write does nothing and the final test returns false.
bool write_file(const char* path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

int usage() {
  std::fprintf(stderr,
               "usage: zdr_lang compile SOURCE.txt OUT.bin\n"
               "       zdr_lang dump FILE.bin [OUT.txt]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  // argc counts the program name, so compile needs exactly two paths and dump one or two. Past the
  // usage check exactly one flag is true, so testing compile alone is enough.
  bool compile = cmd == "compile" && argc == 4;
  bool dump = cmd == "dump" && (argc == 3 || argc == 4);
  if (!compile && !dump) return usage();
  std::string input;
  if (!read_file(argv[2], input)) {
    std::fprintf(stderr, "zdr_lang: cannot read %s\n", argv[2]);
    return 1;
  }
  std::string error;
  std::vector<uint8_t> bytes;
  std::string source;
  // Converts fully in memory before the output is opened, so a rejected input leaves an existing
  // output file untouched.
  bool ok = compile ? language_compile(input, bytes, error)
                    : language_dump(std::vector<uint8_t>(input.begin(), input.end()), source, error);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  if (dump && argc == 3) {
    std::fwrite(source.data(), 1, source.size(), stdout);
    return 0;
  }
  // argv[3] exists here: a dump with argc 3 has already returned.
  const char* out = argv[3];
  bool written = compile ? write_file(out, bytes.data(), bytes.size())
                         : write_file(out, source.data(), source.size());
  if (!written) {
    std::fprintf(stderr, "zdr_lang: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
