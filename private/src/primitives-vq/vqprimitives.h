#pragma once
// The video-quality primitives by name.
//
// RegisterVQPrimitives makes every video-quality primitive of the library creatable through the
// process-wide primitives factory under "Nebwork VQ-Filters|<display name>", and adds the ten
// aliases under "Video Post-Processing|...". It registers the kernel programs first
// (RegisterVQPrograms, once per process), so every program id is set before any filter exists.
//
// It keeps no state and has no guard: every call appends all registrations again (the factory's
// first registration of a name is the one that creates, so a repeat changes no creation) and adds
// the aliases again. An alias whose primitive is not registered creates nothing until it is.
// Callers that want it once per process guard it themselves. No lock of its own: the factory
// serialises each registration.
#include "platform/error.h"

namespace neb {

// Always NEB_OK.
NEB_ERROR RegisterVQPrimitives();

}  // namespace neb
