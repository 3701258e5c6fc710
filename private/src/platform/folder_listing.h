#pragma once
// Folder listings that keep the byte names of their entries. Internal.
//
// A name read from the file system becomes wide text to be matched and shown only: bytes that
// are not UTF-8 do not survive the way back, and a '\' in a name would become a separator on
// the way back. Code that reaches a listed entry again joins the folder's own path bytes and
// the entry's own bytes instead.
#include "platform/allocator.h"
#include "platform/files.h"

namespace neb {
namespace native {

struct ListedEntry {
    neb_file_item_descriptor item;  // as neb_enumerate_directory reports it
    neb_string name;                // the entry's own bytes
};

struct FolderListing {
    neb_string folder;                // the folder's path bytes, ending in '/'; empty: the current folder
    neb_vector<ListedEntry> entries;  // folders first, then by name

    // The folder's bytes and the entry's, joined ("./name" in the current folder, so that a
    // loader does not search for it). A listed name holds no '/', so the path names that entry
    // of that folder and nothing else.
    neb_string PathOf(const ListedEntry& entry) const;
};

// Lists the entries of the folder before the last separator of pattern that match the
// wildcard after it, as neb_enumerate_directory does (that function is this one without the
// byte names). The folder part is the caller's path: '\' separates there as in every path.
bool ListFolder(const neb_wstring& pattern, FolderListing& listing);

}  // namespace native
}  // namespace neb
