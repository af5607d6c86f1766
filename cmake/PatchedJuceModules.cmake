# Small changes to the framework's modules, made at configure time in copies inside the
# build folder; the installed framework stays as it is and no framework source enters the
# repository. Each file in the patch folder is a unified diff against the modules folder
# (paths "a/<module>/..." and "b/<module>/..."), preceded by a note saying why, and one
# line per file it changes:
#
#     Original-SHA256: <module>/<path> <sha256 of the installed file>
#
# A framework whose files differ from those hashes, or a patch that does not apply exactly,
# stops the configuration: a changed framework has to be looked at again, never patched
# by guesswork.
#
# ombrix_use_patched_juce_modules(<target> <patch folder>) copies every module a patch
# touches to <build>/juce-patched/, applies the patches in name order, points the
# framework's module targets at the copies and puts the copies first on <target>'s include
# path (and so on that of everything that takes its include path).

find_program(OMBRIX_PATCH_PROGRAM patch REQUIRED)

function(ombrix_use_patched_juce_modules target patch_folder)
    file(GLOB patches CONFIGURE_DEPENDS "${patch_folder}/*.patch")
    list(SORT patches)
    set(root "${CMAKE_BINARY_DIR}/juce-patched")

    set(modules "")
    set(fingerprint "${JUCE_MODULES_DIR}")
    foreach(patch IN LISTS patches)
        file(SHA256 "${patch}" patch_hash)
        string(APPEND fingerprint " ${patch_hash}")
        file(STRINGS "${patch}" lines REGEX "^(\\+\\+\\+ b/|Original-SHA256: )")
        set(changed "")
        set(checked "")
        foreach(line IN LISTS lines)
            if(line MATCHES "^\\+\\+\\+ b/(([^/]+)/[^\t ]+)")
                list(APPEND changed "${CMAKE_MATCH_1}")
                list(APPEND modules "${CMAKE_MATCH_2}")
            elseif(line MATCHES "^Original-SHA256: ([^ ]+) ([0-9a-f]+)$")
                set(original "${JUCE_MODULES_DIR}/${CMAKE_MATCH_1}")
                set(expected "${CMAKE_MATCH_2}")
                if(NOT EXISTS "${original}")
                    message(FATAL_ERROR "${patch}: the framework has no ${CMAKE_MATCH_1}")
                endif()
                file(SHA256 "${original}" actual)
                if(NOT actual STREQUAL expected)
                    message(FATAL_ERROR "${patch}: ${original} is not the file this patch was made for "
                                        "(sha256 ${actual}, expected ${expected}). Check the change against "
                                        "the new framework and make the patch again.")
                endif()
                list(APPEND checked "${CMAKE_MATCH_1}")
            endif()
        endforeach()
        if(NOT changed)
            message(FATAL_ERROR "${patch}: changes no file")
        endif()
        foreach(file IN LISTS changed)
            if(NOT file IN_LIST checked)
                message(FATAL_ERROR "${patch}: no Original-SHA256 line for ${file}")
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES modules)

    # Copied and patched again only when a patch or the framework's place changed, so that
    # configuring again does not touch the copies (and rebuild everything that includes them).
    set(stamp "${root}/.fingerprint")
    set(previous "")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" previous)
    endif()
    if(NOT previous STREQUAL fingerprint)
        file(REMOVE_RECURSE "${root}")
        file(MAKE_DIRECTORY "${root}")
        foreach(module IN LISTS modules)
            file(COPY "${JUCE_MODULES_DIR}/${module}" DESTINATION "${root}")
        endforeach()
        foreach(patch IN LISTS patches)
            execute_process(COMMAND "${OMBRIX_PATCH_PROGRAM}" -p1 --forward --batch --fuzz=0
                                    --no-backup-if-mismatch --reject-file=- --input "${patch}"
                            WORKING_DIRECTORY "${root}"
                            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
            if(NOT result EQUAL 0)
                file(REMOVE_RECURSE "${root}")
                message(FATAL_ERROR "${patch} does not apply to the framework in ${JUCE_MODULES_DIR}:\n${output}")
            endif()
            message(STATUS "Framework patch applied: ${patch}")
        endforeach()
        # The copies keep the installed files' times, older than objects built from an
        # earlier set of patches: make every file new, so that all of them are rebuilt.
        file(GLOB_RECURSE copied "${root}/*")
        file(TOUCH_NOCREATE ${copied})
        file(WRITE "${stamp}" "${fingerprint}")
    endif()

    # The module targets are interface libraries whose sources name the installed files.
    get_property(candidates DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(candidate IN LISTS candidates)
        get_target_property(type ${candidate} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            continue()
        endif()
        get_target_property(sources ${candidate} INTERFACE_SOURCES)
        if(NOT sources)
            continue()
        endif()
        set(rewritten "${sources}")
        foreach(module IN LISTS modules)
            string(REPLACE "${JUCE_MODULES_DIR}/${module}/" "${root}/${module}/" rewritten "${rewritten}")
        endforeach()
        if(NOT rewritten STREQUAL sources)
            set_property(TARGET ${candidate} PROPERTY INTERFACE_SOURCES "${rewritten}")
        endif()
    endforeach()

    if(modules)
        target_include_directories(${target} BEFORE PRIVATE "${root}")
    endif()
endfunction()
