# Run by CPack after it has installed into its staging tree: OpenFX hosts look for bundles in
# /usr/OFX/Plugins (not under lib/), so the package moves the installed bundle there.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT IS_DIRECTORY ${staged})
  set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
endif()
set(bundle ${staged}/@FENDROLITH_INSTALL_OFXDIR@/Fendrolith.ofx.bundle)
if(IS_DIRECTORY ${bundle})
  file(MAKE_DIRECTORY ${staged}/OFX/Plugins)
  file(RENAME ${bundle} ${staged}/OFX/Plugins/Fendrolith.ofx.bundle)
  file(REMOVE_RECURSE ${staged}/@FENDROLITH_INSTALL_OFXDIR@)
endif()
