# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_file.cmake
# Writes INPUT as the byte array SYMBOL (with SYMBOL_size) into OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
     "#include <cstddef>\n\nnamespace orlavin::assets {\n\n"
     "extern const unsigned char ${SYMBOL}[] = {\n    ${bytes}0x00};\n"
     "extern const std::size_t ${SYMBOL}_size = ${size};\n\n} // namespace orlavin::assets\n")
