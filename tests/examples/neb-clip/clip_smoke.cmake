# Runs the neb-clip program the way a user does. Called by CTest with
#   -DCLIP=<program> -DWRITE_CLIP=<neb-clip-write-clip> -DWORK=<scratch folder>
#   -DCASE=<digests|stabilize|wholestreams|refusals|fileinput|help|failures> -P clip_smoke.cmake
#
# digests:   a generated 12-frame interlaced clip, once synchronous and once asynchronous; both
#            runs must succeed and write the same digest log, one digest line per output frame,
#            and describe the output at its rate: one frame per field, 60 a second.
# stabilize: a generated 6-frame clip through the stabilization stage: six frames come out, and
#            the stage's diagnostics stay off the standard output.
# wholestreams: a generated 4-frame interlaced clip through pulldown detection with the
#            directional deinterlacer, and through every stage (asynchronous): eight frames come
#            out each time, one a field (bob's are counted by fileinput).
# refusals:  bad command lines, inputs and outputs that are no regular file, an output that is
#            the input, short input files and an output that cannot be written; each must exit
#            with the expected non-zero status (2 for the command line, 1 for the run; a crash
#            or a hang is a failure) and a message.
# help:      --help and -h print the usage and exit 0.
# failures:  runs that cannot do what was asked fail with the reason and claim no file: a stage
#            that refuses the frame size (named as the clip's own, also where the width is not a
#            multiple of 4), and a disk that fills up (a file-size limit) during the
#            run.
# fileinput: the generated interlaced clip written to a raw file, top field first and bottom
#            field first, read back with --input and deinterlaced by bob: two outputs per frame,
#            the digests of the same clip generated on the spot.

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Each run may take a third of the test's time limit, which CTest gives in NEB_TEST_TIMEOUT_SECONDS
# (cmake/NebTestLimit.cmake), as the test programs' waits do (tests/platform/wait_for.h): a run
# that hangs is ended and named here, before CTest stops the whole script without saying which
# run it was. Run by hand, without that variable: the longest default limit of any build, the
# sanitizers', so that an instrumented program is not cut short.
set(test_limit 360)
if("$ENV{NEB_TEST_TIMEOUT_SECONDS}" MATCHES "^[0-9]+$" AND "$ENV{NEB_TEST_TIMEOUT_SECONDS}" GREATER 0)
  set(test_limit $ENV{NEB_TEST_TIMEOUT_SECONDS})
endif()
math(EXPR clip_timeout "${test_limit} / 3")

# A run that takes longer than clip_timeout is ended and fails the test.
function(run_clip out_rc out_err)
  execute_process(COMMAND ${clip_prefix} ${CLIP} ${ARGN} TIMEOUT ${clip_timeout} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  list(JOIN ARGN " " shown)
  message(STATUS "neb-clip ${shown} -> ${rc}\n${out}${err}")
  if(rc MATCHES "timeout")
    message(FATAL_ERROR "neb-clip ${shown}: no end within ${clip_timeout} s (${rc})")
  endif()
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
  set(clip_out "${out}" PARENT_SCOPE)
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
  file(READ ${WORK}/sync.ini description)
  string(FIND "${description}" "\nFrameRate=60.000" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the description does not give the output's 60 frames a second:\n${description}")
  endif()
  # Colour management through its transform attribute.
  run_clip(rc err --generate 176x144 --frames 6 --enable vibrance --output ${WORK}/vibrance.yuv)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "the vibrance run failed (${rc})")
  endif()
  # Dynamic contrast through its transform attribute: the picture changes.
  run_clip(rc err --generate 176x144 --frames 6 --enable contrast --output ${WORK}/contrast.yuv)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "the contrast run failed (${rc})")
  endif()
  run_clip(rc err --generate 176x144 --frames 6 --output ${WORK}/plain.yuv)
  file(SHA256 ${WORK}/contrast.yuv contrast_digest)
  file(SHA256 ${WORK}/plain.yuv plain_digest)
  if(NOT rc STREQUAL "0" OR contrast_digest STREQUAL plain_digest)
    message(FATAL_ERROR "the contrast run left the picture as it was (${rc})")
  endif()
  # Edge enhancement through its transform attribute.
  run_clip(rc err --generate 176x144 --frames 6 --enable edge --output ${WORK}/edge.yuv)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "the edge run failed (${rc})")
  endif()
elseif(CASE STREQUAL "stabilize")
  # Stabilization through its transform attribute: it holds frames back, and the drain returns
  # them, so the six frames give six.
  run_clip(rc err --generate 176x144 --frames 6 --enable stabilize --output ${WORK}/stabilize.yuv)
  if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "the stabilize run failed (${rc})")
  endif()
  file(SIZE ${WORK}/stabilize.yuv stabilized_bytes)
  if(NOT stabilized_bytes EQUAL 228096)
    message(FATAL_ERROR "the stabilize run wrote ${stabilized_bytes} bytes, not six 176x144 frames")
  endif()
  # The program's own lines only: the stage's diagnostics belong to the trace.
  string(FIND "${clip_out}" "TalvorImageStabilization" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the stage's diagnostics are on the standard output:\n${clip_out}")
  endif()
elseif(CASE STREQUAL "wholestreams")
  # Each run: its name, then its arguments separated by '!'.
  set(runs
    "pulldown-directional|--enable!pulldown,deinterlace=directional"
    "every-stage-async|--mode!async!--enable!deinterlace=directional,pulldown,stabilize,denoise,deblocking,mosquito,falsecontour,vibrance,skintone,bluestretch,contrast,edge")
  foreach(run IN LISTS runs)
    string(REPLACE "|" ";" parts "${run}")
    list(GET parts 0 name)
    list(GET parts 1 args)
    string(REPLACE "!" ";" args "${args}")
    run_clip(rc err --generate 176x144 --interlaced --frames 4 ${args} --output ${WORK}/${name}.yuv)
    if(NOT rc STREQUAL "0")
      message(FATAL_ERROR "the ${name} run failed (${rc})")
    endif()
    file(READ ${WORK}/${name}.yuv.md5.txt digests)
    string(REGEX MATCHALL "Frame index:[0-9]+ \\| frame CRC:[0-9A-F]+" lines "${digests}")
    list(LENGTH lines count)
    if(NOT count EQUAL 8)
      message(FATAL_ERROR "the ${name} run gave ${count} frames, not one for each of the 4 frames' 8 fields:\n${digests}")
    endif()
  endforeach()
elseif(CASE STREQUAL "refusals")
  # 64x48 NV12 frames are 4608 bytes.
  file(WRITE ${WORK}/empty.yuv "")
  string(REPEAT "x" 4608 frame)
  file(WRITE ${WORK}/oneandabit.yuv "${frame}xx")
  file(WRITE ${WORK}/one.yuv "${frame}")
  # A FIFO nobody writes to and a folder: refused unread, at once.
  execute_process(COMMAND mkfifo ${WORK}/fifo.yuv RESULT_VARIABLE made)
  if(NOT made STREQUAL "0")
    message(FATAL_ERROR "cannot make a FIFO (${made})")
  endif()
  file(MAKE_DIRECTORY ${WORK}/folder.yuv)
  # Each case: expected status|expected message|arguments separated by '!'.
  set(cases
    "2|unknown option '--speed'|--generate!64x48!--output!${WORK}/o!--speed!2"
    "2|--output FILE is required|--generate!64x48"
    "2|--frames: bad value '0'|--generate!64x48!--frames!0!--output!${WORK}/o"
    "2|--still needs --format rgb32|--generate!64x48!--still!1!--output!${WORK}/o"
    "2|unknown stage 'sharpen'|--generate!64x48!--enable!sharpen!--output!${WORK}/o"
    "2|--input needs --size|--input!${WORK}/empty.yuv!--output!${WORK}/o"
    "2|--input ${WORK}/fifo.yuv: not a regular file (a FIFO)|--input!${WORK}/fifo.yuv!--size!64x48!--output!${WORK}/o"
    "2|--input ${WORK}/folder.yuv: not a regular file (a folder)|--input!${WORK}/folder.yuv!--size!64x48!--output!${WORK}/o"
    "1|not a whole number of frames|--input!${WORK}/empty.yuv!--size!64x48!--output!${WORK}/o"
    "1|not a whole number of frames|--input!${WORK}/oneandabit.yuv!--size!64x48!--output!${WORK}/o"
    "1|too short for 2 frames|--input!${WORK}/oneandabit.yuv!--size!64x48!--frames!2!--output!${WORK}/o"
    "1|cannot open|--input!${WORK}/absent.yuv!--size!64x48!--output!${WORK}/o"
    "2|--output: ${WORK}/fifo.yuv: not a regular file (a FIFO)|--generate!64x48!--frames!2!--output!${WORK}/fifo.yuv"
    "2|--output: ${WORK}/folder.yuv: not a regular file (a folder)|--generate!64x48!--frames!2!--output!${WORK}/folder.yuv"
    "2|--output: ${WORK}/one.yuv is the input file|--input!${WORK}/one.yuv!--size!64x48!--output!${WORK}/one.yuv"
    "1|cannot write ${WORK}/absent/o.yuv: No such file or directory|--generate!64x48!--frames!2!--output!${WORK}/absent/o.yuv")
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
  file(SIZE ${WORK}/one.yuv kept)
  if(NOT kept EQUAL 4608)
    message(FATAL_ERROR "the input given as the output was changed: ${kept} bytes")
  endif()
elseif(CASE STREQUAL "help")
  foreach(flag --help -h)
    run_clip(rc err ${flag})
    string(FIND "${clip_out}" "usage: neb-clip" at)
    if(NOT rc STREQUAL "0" OR at EQUAL -1 OR NOT err STREQUAL "")
      message(FATAL_ERROR "neb-clip ${flag}: exit ${rc}, no usage on the standard output")
    endif()
  endforeach()
elseif(CASE STREQUAL "failures")
  # Each case: a prefix for the program (none: "-"), the expected message, arguments; '!'
  # separates. The full disk is a file-size limit, with its signal ignored so that the write
  # fails: about 2 MB (4 MB where the shell counts in KiB), well above the transform's own
  # files and below the 4.5 MB the clip's frames take.
  set(cases
    "-|frame size 120x62 not supported|--generate!120x62!--frames!4!--enable!stabilize!--output!${WORK}/refused.yuv"
    "-|frame size 34x18 not supported|--generate!34x18!--frames!4!--enable!stabilize!--output!${WORK}/refused34.yuv"
    "sh!-c!trap '' XFSZ && ulimit -f 4096 && exec \"$0\" \"$@\"|cannot write ${WORK}/full.yuv: File too large|--generate!176x144!--frames!120!--output!${WORK}/full.yuv")
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 prefix)
    list(GET parts 1 expected_message)
    list(GET parts 2 args)
    string(REPLACE "!" ";" args "${args}")
    set(clip_prefix)
    if(NOT prefix STREQUAL "-")
      string(REPLACE "!" ";" clip_prefix "${prefix}")
    endif()
    run_clip(rc err ${args})
    string(FIND "${err}" "${expected_message}" at)
    if(NOT rc STREQUAL "1" OR at EQUAL -1)
      message(FATAL_ERROR "neb-clip ${args}: exit ${rc}, expected 1 and '${expected_message}':\n${err}")
    endif()
    string(FIND "${clip_out}" "wrote " at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "neb-clip ${args} failed, yet claims its files:\n${clip_out}")
    endif()
  endforeach()
elseif(CASE STREQUAL "fileinput")
  foreach(order tff bff)
    if(order STREQUAL "tff")
      set(flag --interlaced)
    else()
      set(flag --interlaced=bff)
    endif()
    execute_process(COMMAND ${WRITE_CLIP} 176 144 6 ${order} ${WORK}/${order}.yuv RESULT_VARIABLE rc)
    if(NOT rc STREQUAL "0")
      message(FATAL_ERROR "cannot write the ${order} clip (${rc})")
    endif()
    run_clip(rc err --generate 176x144 ${flag} --frames 6 --enable deinterlace=bob --output ${WORK}/generated-${order}.yuv)
    if(NOT rc STREQUAL "0")
      message(FATAL_ERROR "the generated ${order} run failed (${rc})")
    endif()
    run_clip(rc err --input ${WORK}/${order}.yuv --size 176x144 ${flag} --enable deinterlace=bob
             --output ${WORK}/file-${order}.yuv)
    if(NOT rc STREQUAL "0")
      message(FATAL_ERROR "the ${order} file run failed (${rc})")
    endif()
    file(READ ${WORK}/generated-${order}.yuv.md5.txt generated)
    file(READ ${WORK}/file-${order}.yuv.md5.txt read)
    string(REGEX MATCHALL "Frame index:[0-9]+ \\| frame CRC:[0-9A-F]+" lines "${read}")
    list(LENGTH lines count)
    if(NOT count EQUAL 12)
      message(FATAL_ERROR "the ${order} file gave ${count} frames, not two for each of its 6:\n${read}")
    endif()
    if(NOT read STREQUAL generated)
      message(FATAL_ERROR "the ${order} file and the generated clip disagree:\nfile:\n${read}\ngenerated:\n${generated}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()
