#pragma once
// The records of every built function and class, declared from the registration list.

#include "boundary/classes.h"
#include "boundary/function.h"
#include "registration_table.h"

namespace om::py {

#define OM_DECLARE_FUNCTION(group, name) extern const Function fn_##name;
#define OM_DECLARE_CLASS(group, name) extern const ClassSpec class_##name;
#define OM_DECLARE_NOTHING(group, name)
OM_REGISTRATION_TABLE(OM_DECLARE_FUNCTION, OM_DECLARE_CLASS, OM_DECLARE_NOTHING, OM_DECLARE_NOTHING)
#undef OM_DECLARE_FUNCTION
#undef OM_DECLARE_CLASS
#undef OM_DECLARE_NOTHING

}  // namespace om::py
