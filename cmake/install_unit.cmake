# Runs inside `cmake --install` for one systemd unit: fills in the template
# ZDR_UNIT_SOURCE with the absolute paths under the prefix this install goes
# to (CMAKE_INSTALL_PREFIX as --prefix set it) and installs the result into
# ZDR_UNIT_DIR. Relative folders are taken under the prefix, as
# GNUInstallDirs does.
string(REGEX REPLACE "/+$" "" zdr_prefix "${CMAKE_INSTALL_PREFIX}")
foreach(pair "CMAKE_INSTALL_FULL_BINDIR;${ZDR_BINDIR}" "CMAKE_INSTALL_FULL_DATADIR;${ZDR_DATADIR}"
             "zdr_unit_dir;${ZDR_UNIT_DIR}")
  list(GET pair 0 name)
  list(GET pair 1 folder)
  if(IS_ABSOLUTE "${folder}")
    set(${name} "${folder}")
  else()
    set(${name} "${zdr_prefix}/${folder}")
  endif()
endforeach()
# Installs to other prefixes may run at the same time (the install tests do):
# each fills in its own copy.
string(MD5 zdr_key "${zdr_prefix}")
get_filename_component(zdr_name "${ZDR_UNIT_SOURCE}" NAME)
string(REGEX REPLACE "\\.in$" "" zdr_name "${zdr_name}")
configure_file("${ZDR_UNIT_SOURCE}" "${ZDR_UNIT_STAGE}/${zdr_key}/${zdr_name}" @ONLY)
file(INSTALL DESTINATION "${zdr_unit_dir}" TYPE FILE FILES "${ZDR_UNIT_STAGE}/${zdr_key}/${zdr_name}")
