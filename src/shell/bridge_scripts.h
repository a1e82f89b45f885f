#pragma once
// The two halves of the command bridge that the shell injects into the top frame of every page.

namespace quillory::shell {

// Page world: defines window.__QUILLORY__ with invoke(command, args) and listen(event, handler), and turns
// presses on elements marked data-quillory-drag-region into window drags. It talks to the other half only
// through DOM events on the document, carrying JSON text.
extern const char* const kPageBridgeScript;

// Bridge world: forwards calls to the shell's message channel and hands replies and events back to the
// page. Only this world can post to the channel, and it is injected into top frames only, so frames
// inside a page have no way to reach the shell.
extern const char* const kPrivilegedBridgeScript;

// WebView2 has no script worlds and no replies to page messages. This half, injected beside the page half
// into every document (WebView2 injects into frames too, so it works in top frames only), forwards calls to
// the webview's message channel and unpacks the shell's posted answers and events (bridge_protocol.h). Frames
// inside a page have no channel of their own.
extern const char* const kWebView2ChannelScript;

// Called in the bridge world with the arguments "detail" (an encoded event) and "origin" (the origin the
// shell judged the page by); the event is dropped when the document has changed origin meanwhile.
extern const char* const kDeliverEventBody;

}  // namespace quillory::shell
