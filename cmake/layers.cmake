# Reads cmake/layers.txt: the source folders from the bottom up, without its comments and blank lines.
function(ktr_read_layers file out)
  file(STRINGS ${file} lines REGEX "^[a-z0-9_]+$")
  set(${out} ${lines} PARENT_SCOPE)
endfunction()
