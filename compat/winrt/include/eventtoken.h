#pragma once
// Stand-in for the token of an event-handler registration.
#include <windows.h>

// Names one registration with one event source; 0 is never handed out.
struct EventRegistrationToken {
    INT64 value;
};
