#pragma once
// One reference to a GObject, released when its holder goes, so that no path out of a function or an
// object forgets the unref.

#include <memory>

#include <glib-object.h>

namespace quillory::shell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Adopts the reference it is given (a new object, or one taken with g_object_ref); empty holds none.
template <class T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

}  // namespace quillory::shell
