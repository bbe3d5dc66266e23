#include "shell/server.h"

int main() { return zdr_server(0); }
