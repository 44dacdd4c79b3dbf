# The release: one archive with what a publisher ships and what builds an
# update, and beside it SHA256SUMS, in build/i686/release (the i686 build
# makes them; scripts/release.sh is the one command). The images in it are
# unsigned: the publisher signs update.exe after packing it.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/format/product.h version_line REGEX "^#define VERSION_TEXT ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" product_version "${version_line}")
set(RELEASE_NAME kelvane-update-${product_version})
set(RELEASE_DIR ${CMAKE_BINARY_DIR}/release)

# The user documentation, as PATH-IN-THE-ARCHIVE=FILE. The archive's README
# is its own, for release engineers on Windows: its links lead to files the
# archive holds (the checkout's README starts with building on Linux).
set(release_files
  README.md=${PROJECT_SOURCE_DIR}/docs/release-readme.md
  docs/kvnupd.md=${PROJECT_SOURCE_DIR}/docs/kvnupd.md
  docs/deploying.md=${PROJECT_SOURCE_DIR}/docs/deploying.md
  update.exe=${SHIPPED_UPDATE}
  update-bare.exe=$<TARGET_FILE:update_bare>
  kvnupd.exe=$<TARGET_FILE:kvnupd>
  examples/german.txt=${PROJECT_SOURCE_DIR}/examples/german.txt
  examples/update.toml=${PROJECT_SOURCE_DIR}/examples/update.toml
  examples/build-update.cmd=${PROJECT_SOURCE_DIR}/examples/build-update.cmd)

# Made on every build: it is quick, and the entries' time is the last
# commit's, which no file of the build depends on.
add_custom_target(release ALL
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/scripts/lib/make_release.py --out ${RELEASE_DIR}
          --name ${RELEASE_NAME} --source ${PROJECT_SOURCE_DIR}
          --comment "Kelvane update installer ${product_version}. update-bare.exe is the updater to pack with kvnupd.exe; update.exe is the worked example's, packed with its German defaults. All are unsigned: sign the update.exe you pack, after kvnupd pack. SHA256SUMS checks the files; README.md tells how."
          ${release_files}
  DEPENDS shipped_update update_bare kvnupd
  VERBATIM)
