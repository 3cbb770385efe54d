// Kept out of libkalvorn.so's dynamic symbols. The version script exports every name
// that starts with "VT"; what the bindings keep to themselves (each facade's Impl, the
// converters, the bridges' helpers) is marked with this so that it stays local.
#pragma once

#define VT_HIDDEN __attribute__((visibility("hidden")))
