# velmora_asset_table(<target> DIR <dir> SYMBOL <function>
#                     [ROLES <roles.json>] [LOCK <file>] [WORKDIR <dir>]
#                     [COMMAND <build command...>] [DEPENDS <files...>])
#
# Makes a static library <target> that defines `velmora::AssetTable <function>()`
# over every file of <dir> (brotli-compressed, keyed by path). With COMMAND, the
# command builds <dir> first; the table is remade whenever a DEPENDS file changes.
function(velmora_asset_table target)
  cmake_parse_arguments(A "" "DIR;SYMBOL;ROLES;LOCK;WORKDIR" "COMMAND;DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  set(args --dir ${A_DIR} --out ${out} --symbol ${A_SYMBOL})
  if(A_ROLES)
    list(APPEND args --roles ${A_ROLES})
  endif()
  if(A_LOCK)
    list(APPEND args --lock ${A_LOCK})
  endif()
  if(A_WORKDIR)
    list(APPEND args --workdir ${A_WORKDIR})
  endif()
  if(A_COMMAND)
    list(APPEND args -- ${A_COMMAND})
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND velmora-embed-assets ${args}
    DEPENDS velmora-embed-assets ${A_DEPENDS}
    COMMENT "Building the asset table ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_link_libraries(${target} PUBLIC velmora_manifest)
endfunction()
