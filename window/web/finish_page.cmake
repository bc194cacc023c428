# The last step of the page's build, once every file of it is in PAGE: writes the
# offline worker with the list of those files and their digests, its cache named by
# them, and a gzip and (where brotli is found) a brotli copy of each file that
# compresses, for servers that send them. The same files give the same bytes.
# Run as: cmake -DPAGE=... -DFILES=a,b,... -DTEMPLATE=... -DGZIP=... [-DBROTLI=...] -P finish_page.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(page_files "")
set(all_digests "")
foreach(name IN LISTS FILES)
  if(NOT EXISTS "${PAGE}/${name}")
    message(FATAL_ERROR "the page has no ${name}")
  endif()
  file(SHA256 "${PAGE}/${name}" digest)
  string(APPEND page_files "  ['${name}', '${digest}'],\n")
  string(APPEND all_digests "${name} ${digest}\n")
endforeach()
string(SHA256 page_hash "${all_digests}")
string(SUBSTRING "${page_hash}" 0 16 page_hash)
string(REGEX REPLACE ",\n$" "" page_files "${page_files}")
configure_file("${TEMPLATE}" "${PAGE}/kavrel-worker.js" @ONLY)

# PNG and JPEG are compressed already.
foreach(name IN LISTS FILES ITEMS kavrel-worker.js)
  if(name MATCHES "\\.(png|jpg)$")
    continue()
  endif()
  execute_process(COMMAND "${GZIP}" -9 -n -c "${PAGE}/${name}" OUTPUT_FILE "${PAGE}/${name}.gz"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${name}")
  endif()
  if(BROTLI)
    execute_process(COMMAND "${BROTLI}" -q 11 -f -o "${PAGE}/${name}.br" "${PAGE}/${name}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "brotli failed on ${name}")
    endif()
  else()
    file(REMOVE "${PAGE}/${name}.br") # a copy from an earlier build would be sent instead
  endif()
endforeach()
