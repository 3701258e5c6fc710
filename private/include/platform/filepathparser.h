#pragma once
// The path splitter: directory, name and extension of a file path.
#include "platform/allocator.h"
#include "platform/neb_export.h"

#ifndef NEB_BUILD_STORE

namespace neb {

// Splits a path at its last separator ('/' or '\') and at the last dot after it. It never fails:
// an empty or null path leaves all three parts empty.
//  - GetDirectory: everything before the last separator, ending in a separator ('/' is added
//    when the text does not already end in one); empty when the path has no separator. A path
//    whose only separator is its first character lies in the root, whose directory is that
//    separator.
//  - GetName: the text between the last separator and the dot (the whole file name without one).
//  - GetExtension: the text after the dot, without it; empty when the dot is the last character.
class NEBFilePathParser {
public:
    explicit NEBFilePathParser(const wchar_t* path);
    explicit NEBFilePathParser(const neb_wstring& path);
    virtual ~NEBFilePathParser();

    NEBFilePathParser(const NEBFilePathParser&) = default;
    NEBFilePathParser& operator=(const NEBFilePathParser&) = default;

    neb_wstring GetDirectory() const { return m_directory; }
    neb_wstring GetName() const { return m_name; }
    neb_wstring GetExtension() const { return m_extension; }

private:
    neb_wstring m_extension;
    neb_wstring m_name;
    neb_wstring m_directory;
};

}  // namespace neb

#endif  // NEB_BUILD_STORE
