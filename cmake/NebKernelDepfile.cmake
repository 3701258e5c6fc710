# cmake -D DEPFILE=<file> -D ROOT=<folder> -P NebKernelDepfile.cmake
# Makes the names in a depfile that clang wrote while running in ROOT absolute, in place. A kernel
# program is compiled in the root of its tree with relative names, so that its bitcode is the same
# in every clone (NebKernels.cmake), and clang names the source and headers in the depfile as it
# opened them. CMake reads the depfile of a custom command relative to the build folder of the
# CMakeLists.txt that added it: there a relative name would point at no file, and the program
# would be compiled again on every build, and never when a header it includes changes.
file(READ ${DEPFILE} text)
# A blank inside a name is escaped ("\ "); set those aside from the blanks between names.
string(ASCII 1 blank)
string(REPLACE "\\ " "${blank}" text "${text}")
string(REPLACE " " "${blank}" prefix "${ROOT}/")
# A name is relative when it follows a blank or a line break and starts with neither "/" nor the
# backslash that continues a line. The target, first, is absolute.
string(REGEX REPLACE "([ \t\n])([^ \t\n/\\\\])" "\\1${prefix}\\2" text "${text}")
string(REPLACE "${blank}" "\\ " text "${text}")
file(WRITE ${DEPFILE} "${text}")
