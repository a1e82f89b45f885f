#pragma once
// Where a window's navigations may go. A window keeps to its own pages: the shell's embedded pages and the
// origins it is configured with (the same pages that may use the command bridge). Web and mail addresses
// beyond them belong to the user's own programs; every other address is refused. Pure, and shared by the
// shells of every platform, so that they decide alike.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/page_access.h"

namespace quillory::shell {

enum class NavigationCause {
  program,     // the program itself asked the window to load the address
  page,        // the page moved its own window: a link, a form, a script, the history, a reload
  redirect,    // a server answered the window's load with a redirect
  new_window,  // a link with target="_blank", window.open(), a link naming a frame that does not exist
  history,     // a step back or forward through the window's history: a key, a mouse button, a menu entry, the
               // page's history.back()
};

enum class NavigationVerdict {
  load,      // the window loads it
  hand_out,  // the user's default program for the address opens it; the window stays where it is
  refuse,    // nothing opens it; the window stays where it is and the refusal is logged
  stay,      // a step through the history that would cross between the shell's own pages and the others: only
             // the program moves the window there, so the window stays where it is
};

// `current` is the address of the document the window shows, `target` the address it is asked to go to.
NavigationVerdict decide_navigation(const AccessPolicy& own_pages, std::string_view current, std::string_view target,
                                    NavigationCause cause);

// The commands that a webview's own context menu offers, as far as the window cares.
enum class BrowserCommand {
  go_back,
  go_forward,
  reload,
  stop,
  save_page,
  print_page,
  share_page,  // the page's address as a QR code or through the system's sharing
  inspect,     // the developer tools
  other,       // editing, spelling, links, images and media: what acts on the page's content
};

struct MenuEntry {
  BrowserCommand command = BrowserCommand::other;
  bool separator = false;
};

// The positions, in ascending order, of the entries that a window's context menu leaves out. A web
// browser's own commands go: its history, reload and stop controls (the pages bring their own ways around,
// and the program decides what the window shows), saving, printing or sharing the page as a document, and
// the developer tools. So do the separators that would then stand at either end or beside another.
std::vector<std::size_t> entries_left_out(std::span<const MenuEntry> menu);

// The scheme of an address in lower case ("mailto" for "MAILTO:someone@example.com"); empty when it has none.
std::string scheme_of(std::string_view uri);

// An address as the log may show it: without query and fragment, which may carry what a page would not
// want in a log, and cut short, since data: and javascript: addresses can be whole documents.
std::string loggable_address(std::string_view uri);

}  // namespace quillory::shell
