#pragma once
// A test's own primitive in place of one of the chain's, for the life of a scope, whatever the
// tests before it in the same process registered. The factory makes a name with its first
// registration, and the real filters register once per process, when the first chain is built:
// a stand-in registered after them would never be made. So the stand-in is registered under a
// name of its own and the chain's name is made an alias of it; at the end the alias points back
// at the chain's name, and the factory makes it as before.
#include <cwchar>
#include <string>

#include "framework/primitivesfactory.h"

namespace velotest {

// Stand-ins are registered under this text followed by the name they stand in for.
constexpr wchar_t kStandInPrefix[] = L"Test stand-in|";

// The creator to give a stand-in: Creator makes the primitive under the chain's name, which the
// pipeline finds it by.
template <neb::NEBPrimitiveCreatorFunc Creator>
neb::NEBPrimitive* CreateStandIn(neb::NEBPipeline* context, const wchar_t* name) {
    const size_t prefix = std::wcslen(kStandInPrefix);
    return Creator(context, std::wcsncmp(name, kStandInPrefix, prefix) == 0 ? name + prefix : name);
}

class PrimitiveStandIn {
public:
    // `creator` (a CreateStandIn) makes the primitive named `name`; null withholds it, as if it
    // were not registered. Stand-ins that share a creator end together.
    PrimitiveStandIn(const wchar_t* name, neb::NEBPrimitiveCreatorFunc creator) : m_name(name), m_creator(creator) {
        const std::wstring standIn = kStandInPrefix + m_name;
        neb::NEBPrimitivesFactory* factory = neb::NEBPrimitivesFactory::Instance();
        if (m_creator) factory->RegisterPrimitive(standIn.c_str(), m_creator);
        factory->AddAlias(standIn.c_str(), m_name.c_str());
    }
    ~PrimitiveStandIn() {
        neb::NEBPrimitivesFactory* factory = neb::NEBPrimitivesFactory::Instance();
        factory->AddAlias(m_name.c_str(), m_name.c_str());
        if (m_creator) factory->UnregisterPrimitive(m_creator);
    }
    PrimitiveStandIn(const PrimitiveStandIn&) = delete;
    PrimitiveStandIn& operator=(const PrimitiveStandIn&) = delete;

private:
    const std::wstring m_name;
    const neb::NEBPrimitiveCreatorFunc m_creator;
};

}  // namespace velotest
