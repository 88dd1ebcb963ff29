// Included ahead of every module source (see cmake/PeiModule.cmake). Every declaration, not only
// every definition, is hidden: a call into another file of the module is then a direct call, with
// no global-offset-table set-up in the caller. The two exported symbols say so explicitly.
#pragma once
#pragma GCC visibility push(hidden)
