#pragma once
// The folder where the kit keeps what processes of one user share through files (the named
// mutexes' lock files, the display library stand-in's table): a folder only the user can write,
// so that no other user can hold, cut or plant what lies in it.
//
// Tried in a fixed order, so that every process of the user meets in the same one:
//   1. $XDG_RUNTIME_DIR, when it is an absolute path to a real folder of the user's that nobody
//      else can write (it is read anew at every call: tests give each test its own);
//   2. "/tmp/neb-<uid>", made with mode 0700, when it is a real folder of the user's with mode 0700;
//   3. when another user took that name first (or it cannot be used), ".neb-<uid>" in the user's
//      home folder ($HOME, else the password database's), made with mode 0700, when the home folder
//      is the user's (or root's) and nobody else can write it, and the folder is a real folder of
//      the user's with mode 0700.
// Each folder is opened without following a link at its end and checked through the open folder,
// so that what is checked is what is used.
#include <string>

namespace neb::posix {

// The lock folder, open (O_DIRECTORY, close-on-exec), and its path; -1 with why saying why no
// folder could be used (why is left as it was otherwise).
int OpenLockFolder(std::string& path, std::string& why);

}  // namespace neb::posix
