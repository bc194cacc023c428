# Cross-builds the Windows program for 32-bit x86: the program we ship.
set(CMAKE_SYSTEM_PROCESSOR i686)
include("${CMAKE_CURRENT_LIST_DIR}/mingw.cmake")
