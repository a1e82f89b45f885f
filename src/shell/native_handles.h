#pragma once
// The native objects behind a window and its application, named without their toolkits' headers: code
// that only passes them along need not compile GTK and WebKit. Whoever calls into them includes
// <gtk/gtk.h> or <webkit/webkit.h> itself.

#ifndef _WIN32
// The same declarations as the toolkits' own; C++ accepts a typedef repeated for the same type.
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
#endif
