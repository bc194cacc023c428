# Runs icongen on FRAME into OUT_DIR and compares what it draws with the committed
# icons in ASSET_DIR, byte for byte.
# Run as: cmake -DICONGEN=... -DFRAME=... -DOUT_DIR=... -DASSET_DIR=... -P same_icons.cmake
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
execute_process(COMMAND "${ICONGEN}" "${FRAME}" "${OUT_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "icongen failed: ${failed}")
endif()
set(differ "")
foreach(icon kavrel.ico icons/kavrel-16.png icons/kavrel-32.png icons/kavrel-48.png icons/kavrel-192.png
             icons/kavrel-256.png icons/kavrel-512.png icons/kavrel-maskable-512.png)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT_DIR}/${icon}" "${ASSET_DIR}/${icon}"
                  RESULT_VARIABLE different)
  if(different)
    list(APPEND differ "${icon}")
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "icongen no longer draws the committed ${differ}; "
                      "after a change to frame00.jpg or icongen, rebuild the `icons` target and commit")
endif()
