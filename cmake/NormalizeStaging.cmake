# Run by CPack on the staged files before it packs them: every file and
# folder gets the release's time and fixed permissions (programs and
# folders 0755, the rest 0644), whatever the clock and umask of the build.
foreach(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY})
  if(IS_DIRECTORY ${root})
    execute_process(COMMAND find ${root} -type d -exec chmod 0755 {} +)
    execute_process(COMMAND find ${root} -type f -perm /111 -exec chmod 0755 {} +)
    execute_process(COMMAND find ${root} -type f ! -perm /111 -exec chmod 0644 {} +)
    execute_process(COMMAND find ${root} -exec touch -h -d @${CPACK_PROVA_SOURCE_DATE_EPOCH} {} +)
  endif()
endforeach()
