# Writes OUTPUT, the definition of BuildVersion(), from VERSION and the commit
# checked out in SOURCE_DIR ("-dirty" when tracked files differ from it).
set(commit unknown)
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=12 HEAD
  OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT failed AND head)
  set(commit ${head})
  execute_process(COMMAND git -C ${SOURCE_DIR} status --porcelain --untracked-files=no
    OUTPUT_VARIABLE changes ERROR_QUIET)
  if(changes)
    string(APPEND commit -dirty)
  endif()
endif()
string(CONCAT text "#include \"cmd/buildinfo/build_info.h\"\n\nnamespace vorn::cmd::buildinfo {\n\n"
         "const char* BuildVersion() { return \"${VERSION} (commit ${commit})\"; }\n\n}  // namespace vorn::cmd::buildinfo\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
