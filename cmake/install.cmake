# What `cmake --install` puts under the prefix (the README's "Installing" lists the same).
# Every destination is relative, so an installed tree can be moved to another prefix.

install(TARGETS Fendrolith LIBRARY DESTINATION ${FENDROLITH_INSTALL_MODULEDIR})

# The Windows module, for users who copy it into a Windows host's plug-in folder.
if(TARGET fendrolith_windows)
  install(FILES ${CMAKE_BINARY_DIR}/windows/Fendrolith.aex
    DESTINATION ${FENDROLITH_INSTALL_WINDOWSDIR})
endif()

# The OpenFX bundle's Win64 binary and its module, beside the Linux one.
if(TARGET fendrolith_ofx_win64)
  install(FILES ${FENDROLITH_OFX_BUNDLE}/Contents/Win64/Fendrolith.ofx
    ${FENDROLITH_OFX_BUNDLE}/Contents/Win64/Fendrolith.aex
    DESTINATION ${FENDROLITH_INSTALL_OFXDIR}/Fendrolith.ofx.bundle/Contents/Win64)
endif()

# The README is the manual; the demo picture it shows and the pages for users it links to sit
# where its links point.
install(FILES README.md DESTINATION ${FENDROLITH_INSTALL_DOCDIR})
install(FILES docs/demo.png docs/tool.md docs/movies.md docs/mlt.md docs/frei0r.md docs/performance.md
  DESTINATION ${FENDROLITH_INSTALL_DOCDIR}/docs)

# Debian wants documentation gzip'd at the highest compression without a name or time stamp,
# so that rebuilds give the same bytes.
find_program(FENDROLITH_GZIP gzip REQUIRED)
function(fendrolith_gzip source output)
  get_filename_component(name ${output} NAME_WLE)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/${name}
    COMMAND ${FENDROLITH_GZIP} -9nf ${dir}/${name}
    DEPENDS ${source}
    VERBATIM)
endfunction()

set(package_dir ${CMAKE_BINARY_DIR}/package)
configure_file(docs/fendrolith.1.in ${package_dir}/man/fendrolith.1 @ONLY)
fendrolith_gzip(${package_dir}/man/fendrolith.1 ${package_dir}/fendrolith.1.gz)
fendrolith_gzip(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog ${package_dir}/changelog.gz)
add_custom_target(fendrolith_compressed_docs ALL
  DEPENDS ${package_dir}/fendrolith.1.gz ${package_dir}/changelog.gz)
install(FILES ${package_dir}/fendrolith.1.gz DESTINATION ${FENDROLITH_INSTALL_MANDIR})
install(FILES cmake/debian/copyright ${package_dir}/changelog.gz
  DESTINATION ${FENDROLITH_INSTALL_DOCDIR})
