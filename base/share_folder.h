// The installed tree: cmake --install puts the programs in bin/ and what
// they share (language files, an example configuration) in
// share/zdr_server/. The server finds that folder from its own binary, so a
// prefix moved elsewhere as a whole still works.
#pragma once
#include <string>

// The share folder next to the running binary ("" when there is none).
std::string installed_share_folder();
// The share folder as seen from a binary in program_folder; the build
// gives the relative path between the two install folders.
std::string share_folder_of(const std::string& program_folder);
