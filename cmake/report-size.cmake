# Prints the built image's size; the original updater was 18,020 bytes before its trailer.
file(SIZE "${IMAGE}" size)
get_filename_component(name "${IMAGE}" NAME)
message(STATUS "${name}: ${size} bytes (original: 18020 bytes before its trailer)")
