# Turns INPUT into a C++ source that defines
#   std::string_view multisoap::embedded::SYMBOL()
# holding the file's bytes, so built-in files need no file system at run time.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace multisoap::embedded {\nnamespace { const unsigned char data[] = {${bytes} 0x00}; }\nstd::string_view ${SYMBOL}() { return {reinterpret_cast<const char*>(data), ${byte_count}}; }\n}\n")
