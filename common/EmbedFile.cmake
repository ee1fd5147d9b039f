# Turns a file into a C++ source holding its bytes:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P EmbedFile.cmake
# defines `const unsigned char <name>Data[]` (the bytes and one NUL that is not counted) and
# `const size_t <name>Size`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${name} at build time; edit that file, not this one.\n"
     "#include <cstddef>\n\n"
     "extern const unsigned char ${SYMBOL}Data[];\n"
     "extern const size_t ${SYMBOL}Size;\n\n"
     "const unsigned char ${SYMBOL}Data[] = {\n${bytes}0x00};\n"
     "const size_t ${SYMBOL}Size = ${size};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
