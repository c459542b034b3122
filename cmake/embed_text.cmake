# Writes the text of IN as a C++ raw string constant NAME into OUT:
#   cmake -DIN=file -DOUT=file.hpp -DNAME=identifier -P embed_text.cmake
file(READ ${IN} text)
file(WRITE ${OUT}.tmp "// Generated from ${IN}.\n#pragma once\ninline constexpr char const ${NAME}[] = R\"sayo_text(${text})sayo_text\";\n")
file(RENAME ${OUT}.tmp ${OUT})
