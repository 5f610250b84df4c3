# Gives every file of the package folder DIR the mode of a plain file (rw-r--r--):
# emscripten writes the module's .wasm executable, and npm pack keeps each file's mode.
file(GLOB files "${DIR}/*")
file(CHMOD ${files} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
