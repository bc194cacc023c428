# Writes OUTPUT, a C++ source that holds each of INPUTS (a ;-list of files) as a byte
# array, and a function frame_files() that returns them in order.
# Run as: cmake -DOUTPUT=... -DINPUTS=... -P embed_files.cmake
set(body "// Generated from the frame files at build time; do not edit.\n#include \"frame_files.h\"\n\nnamespace kavrel {\nnamespace {\n")
set(names "")
set(index 0)
foreach(input IN LISTS INPUTS)
  file(READ "${input}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char file${index}[] = {\n${bytes}};\n")
  string(APPEND names "    file${index},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "const std::span<const unsigned char> files[] = {\n${names}};\n} // namespace\n\n")
string(APPEND body "std::span<const std::span<const unsigned char>> frame_files() { return files; }\n\n} // namespace kavrel\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
