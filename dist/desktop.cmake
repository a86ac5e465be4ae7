# Writes the desktop entry at install time, when the prefix is known: its
# command names the installed program itself.
set(_program "${CMAKE_INSTALL_PREFIX}/bin/tavro")
if(_program MATCHES "[ \t\"'\\\\$`]")
  # Quoted as the desktop entry rules ask: inside the quotes, " ` $ and \ are escaped.
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" _program "${_program}")
  set(_program "\"${_program}\"")
endif()
set(TAVRO_EXEC "${_program}")
set(_out "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/tavro.desktop")
message(STATUS "Installing: ${_out}")
configure_file("${TAVRO_DESKTOP_IN}" "${_out}" @ONLY)
