#pragma once
// Stand-in for the one-byte truth value of runtime interfaces: 0 false, anything else true.
typedef unsigned char boolean;
