// The URL parser of the data streams.
#include "platform/datastream.h"

#include "platform/stringconv.h"

namespace neb {

namespace {

constexpr char kProtocolSeparator[] = "://";
constexpr char kPortSeparator = ':';
constexpr char kPathSeparator = '/';
constexpr char kQuerySeparator = '?';
constexpr char kValueSeparator = '=';
constexpr char kParameterSeparator = '&';

}  // namespace

// Null counts as empty text. The separators are ASCII, and no byte of a multi-byte UTF-8 character
// is, so Parse can search bytes.
NEBUrl::NEBUrl(const wchar_t* url) : m_url(neb_from_unicode_to_utf8(url ? url : L"")) { Parse(); }

neb_wstring NEBUrl::GetProtocol() const { return neb_from_url_utf8_to_unicode(m_protocol); }

neb_wstring NEBUrl::GetPath() const { return neb_from_url_utf8_to_unicode(m_path); }

void NEBUrl::Parse() {
    size_t p = 0;
    const size_t protocolEnd = m_url.find(kProtocolSeparator);
    if (protocolEnd != neb_string::npos) {
        m_protocol = m_url.substr(0, protocolEnd);
        // sizeof counts the terminator, hence the minus 1.
        p = protocolEnd + sizeof(kProtocolSeparator) - 1;
        // Only a URL with a protocol has an authority; a plain relative path such as "dir/a.bin"
        // starts with its first folder, not with a host.
        const size_t slash = m_url.find(kPathSeparator, p);
        const bool driveSlash = slash != neb_string::npos && slash == p + 2 && m_url[slash - 1] == ':';
        // npos is the largest size_t, so without a slash a backslash anywhere after p counts as
        // first.
        const bool backslashFirst = m_url.find('\\', p) < slash;
        if (slash != neb_string::npos && slash != p && !driveSlash && !backslashFirst) {
            ParseAuthority(p, slash);
            // The path keeps its leading slash.
            p = slash;
        }
    }
    const size_t queryStart = m_url.find(kQuerySeparator, p);
    m_path = m_url.substr(p, queryStart == neb_string::npos ? neb_string::npos : queryStart - p);
    if (queryStart != neb_string::npos) {
        m_query = m_url.substr(queryStart + 1);
        ParseQuery();
    }
}

void NEBUrl::ParseAuthority(size_t begin, size_t end) {
    const neb_string authority = m_url.substr(begin, end - begin);
    const size_t colon = authority.find(kPortSeparator);
    // Without a colon, npos makes substr take the whole authority and m_port stays unset.
    m_host = authority.substr(0, colon);
    if (colon != neb_string::npos) m_port = authority.substr(colon + 1);
}

void NEBUrl::ParseQuery() {
    size_t p = 0;
    for (;;) {
        const size_t equals = m_query.find(kValueSeparator, p);
        if (equals == neb_string::npos) return;
        const size_t next = m_query.find(kParameterSeparator, equals + 1);
        const neb_string name = m_query.substr(p, equals - p);
        const size_t valueEnd = next == neb_string::npos ? m_query.size() : next;
        // The value runs to the next '&', so "a=b=c" stores "b=c" under "a". A repeated name keeps
        // its last value; an empty name is dropped.
        if (!name.empty()) m_parameters[name] = m_query.substr(equals + 1, valueEnd - equals - 1);
        if (next == neb_string::npos) return;
        p = next + 1;
    }
}

}  // namespace neb
