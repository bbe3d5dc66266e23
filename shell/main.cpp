#include <cstring>

#include "shell/server.h"

int main(int argc, char** argv) {
  // --resume: start from the last map snapshot when it is valid.
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], "--resume") == 0) the_server().resume = true;
  return zdr_server(0);
}
