# Runs the neb-clip program the way a user does. Called by CTest with
#   -DCLIP=<program> -DWORK=<scratch folder> -DCASE=<digests|refusals> -P clip_smoke.cmake
#
# digests:  a generated 12-frame clip, once synchronous and once asynchronous; both runs must
#           succeed and write the same digest log, one digest line per output frame.
# refusals: bad command lines and short input files; each must exit with the expected non-zero
#           status (2 for the command line, 1 for the run; a crash is a failure) and a message.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run_clip out_rc out_err)
  execute_process(COMMAND ${CLIP} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
  list(JOIN ARGN " " shown)
  message(STATUS "neb-clip ${shown} -> ${rc}\n${out}${err}")
endfunction()

if(CASE STREQUAL "digests")
  foreach(mode sync async)
    run_clip(rc err --generate 176x144 --interlaced --frames 12 --mode ${mode}
             --enable deinterlace=bob,denoise --output ${WORK}/${mode}.yuv)
    if(NOT rc STREQUAL "0")
      message(FATAL_ERROR "the ${mode} run failed (${rc})")
    endif()
    file(READ ${WORK}/${mode}.yuv.md5.txt digests_${mode})
  endforeach()
  string(REGEX MATCHALL "Frame index:[0-9]+ \\| frame CRC:[0-9A-F]+" lines "${digests_sync}")
  list(LENGTH lines count)
  if(count LESS 12)
    message(FATAL_ERROR "the digest log holds ${count} frames, fewer than the 12 put in:\n${digests_sync}")
  endif()
  if(NOT digests_sync STREQUAL digests_async)
    message(FATAL_ERROR "the modes disagree:\nsync:\n${digests_sync}\nasync:\n${digests_async}")
  endif()
  # Colour management through its transform attribute.
  run_clip(rc err --generate 176x144 --frames 6 --enable vibrance --output ${WORK}/vibrance.yuv)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "the vibrance run failed (${rc})")
  endif()
elseif(CASE STREQUAL "refusals")
  # 64x48 NV12 frames are 4608 bytes.
  file(WRITE ${WORK}/empty.yuv "")
  string(REPEAT "x" 4608 frame)
  file(WRITE ${WORK}/oneandabit.yuv "${frame}xx")
  # Each case: expected status|expected message|arguments separated by '!'.
  set(cases
    "2|unknown option '--speed'|--generate!64x48!--output!${WORK}/o!--speed!2"
    "2|--output FILE is required|--generate!64x48"
    "2|--frames: bad value '0'|--generate!64x48!--frames!0!--output!${WORK}/o"
    "2|--still needs --format rgb32|--generate!64x48!--still!1!--output!${WORK}/o"
    "2|unknown stage 'sharpen'|--generate!64x48!--enable!sharpen!--output!${WORK}/o"
    "2|--input needs --size|--input!${WORK}/empty.yuv!--output!${WORK}/o"
    "1|not a whole number of frames|--input!${WORK}/empty.yuv!--size!64x48!--output!${WORK}/o"
    "1|not a whole number of frames|--input!${WORK}/oneandabit.yuv!--size!64x48!--output!${WORK}/o"
    "1|too short for 2 frames|--input!${WORK}/oneandabit.yuv!--size!64x48!--frames!2!--output!${WORK}/o"
    "1|cannot open|--input!${WORK}/absent.yuv!--size!64x48!--output!${WORK}/o")
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 expected_rc)
    list(GET parts 1 expected_message)
    list(GET parts 2 args)
    string(REPLACE "!" ";" args "${args}")
    run_clip(rc err ${args})
    if(NOT rc STREQUAL expected_rc)
      message(FATAL_ERROR "neb-clip ${case}: exit ${rc}, expected ${expected_rc}")
    endif()
    string(FIND "${err}" "neb-clip: ${expected_message}" at)
    if(at EQUAL -1)
      string(FIND "${err}" "${expected_message}" at)
    endif()
    if(at EQUAL -1)
      message(FATAL_ERROR "neb-clip ${case}: the message does not say '${expected_message}':\n${err}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()
