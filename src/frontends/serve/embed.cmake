# Turns the files of the workbench page into one C++ source of byte arrays,
# so that the program serves them without reading a file.
#   cmake -DOUT=pageassets.cc -DFILES="a|b|..." -P embed.cmake
# Each file is named by its base name.
set(text "// Made by embed.cmake from src/frontends/serve/page: do not edit.\n")
string(APPEND text "#include <cstddef>\n\nnamespace veltran::serving::workbench::generated {\n")
string(APPEND text "struct file {\n  const char* name;\n  const unsigned char* data;\n  std::size_t size;\n};\n")
string(REPLACE "|" ";" FILES "${FILES}")
set(table "")
set(n 0)
foreach(path IN LISTS FILES)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlength)
  math(EXPR size "${hexlength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of 32 bytes keep the source readable by the compiler's diagnostics.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  string(APPEND text "static const unsigned char data${n}[] = {\n${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", data${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
string(APPEND text "extern const file files[];\nextern const std::size_t filecount;\n")
string(APPEND text "const file files[] = {\n${table}};\nconst std::size_t filecount = ${n};\n")
string(APPEND text "}  // namespace veltran::serving::workbench::generated\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
