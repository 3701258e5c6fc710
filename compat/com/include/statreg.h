#pragma once
// Stand-in for the COM class library's registrar: runs registry scripts for registration and
// unregistration, and registers type libraries. It covers the subset of the script language
// that class registrations use:
//
//   HKCR                                   a root: HKCR, HKCU or HKLM (or their long names)
//   {
//       NoRemove CLSID                     never removed on unregistration
//       {
//           ForceRemove {...} = s 'text'   cleared before registration, removed with
//           {                              everything below it on unregistration
//               Plain = s '%MODULE%'       a plain key: on unregistration its named values go
//               {                          and the key goes when nothing else is left in it
//                   val ThreadingModel = s 'Free'
//               }
//           }
//       }
//   }
//
// Values are strings ('' is a quote inside one). %NAME% is replaced by the replacement added
// for NAME (compared without case); %% is a percent sign; an unknown name is an error.
// HKCR is "Software\Classes" of the local machine, or of the current user when the registrar
// is made for per-user registration. A script that does not parse changes nothing and gives
// DISP_E_EXCEPTION; a failing registry call gives its code as an HRESULT and stops the run.
#include <wtypes.h>

#include <string>
#include <utility>
#include <vector>

#define DISP_E_EXCEPTION ((HRESULT)0x80020009u)

#pragma GCC visibility push(default)
namespace ATL {

// What a module offers the registrar besides its scripts: the replacements it adds.
class IRegistrarBase {
public:
    virtual HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearReplacements() = 0;

protected:
    ~IRegistrarBase() = default;
};

class CRegObject : public IRegistrarBase {
public:
    // perUser: HKCR names the current user's classes instead of the machine's.
    explicit CRegObject(bool perUser = false) : m_perUser(perUser) {}

    HRESULT STDMETHODCALLTYPE AddReplacement(LPCOLESTR key, LPCOLESTR item) override;
    HRESULT STDMETHODCALLTYPE ClearReplacements() override;

    HRESULT StringRegister(LPCOLESTR script);
    HRESULT StringUnregister(LPCOLESTR script);

private:
    HRESULT Run(LPCOLESTR script, bool reg);

    bool m_perUser;
    std::vector<std::pair<std::wstring, std::wstring>> m_replacements;
};

// A type library as the registrar records it. The stand-in has no type-library files: a module
// describes its library with this record and registration writes, below HKCR:
//   TypeLib\{libid}\<major>.<minor>            default value: the name
//   TypeLib\{libid}\<major>.<minor>\FLAGS      default value: "0"
//   TypeLib\{libid}\<major>.<minor>\<lcid>\file default value: the module's path
// (lcid in hexadecimal). Unregistration removes the version key, then the library's key and
// "TypeLib" when nothing is left in them.
struct _ATL_TYPELIB_INFO {
    const wchar_t* name;
    GUID libid;
    WORD major;
    WORD minor;
    DWORD lcid;
};

HRESULT AtlRegisterTypeLibrary(const _ATL_TYPELIB_INFO& library, LPCOLESTR modulePath, bool perUser);
HRESULT AtlUnRegisterTypeLibrary(const _ATL_TYPELIB_INFO& library, bool perUser);

}  // namespace ATL
#pragma GCC visibility pop
