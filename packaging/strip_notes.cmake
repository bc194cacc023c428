# Run by cpack on the staged files before it packs: takes the compiler's version
# notes (.comment, .note) out of the stripped program, as Debian's own packaging does.
execute_process(COMMAND strip --remove-section=.comment --remove-section=.note
                "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/kavrel"
                COMMAND_ERROR_IS_FATAL ANY)
