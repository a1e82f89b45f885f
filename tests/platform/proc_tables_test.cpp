// Reading /proc: the socket tables, descriptor links and process status lines.

#include <gtest/gtest.h>

#include "platform/proc_net.h"
#include "platform/process_tree.h"

namespace quillory::platform {
namespace {

// The hex digits give 11 * 4096 + 8 * 256 + 2 * 16 + 11 = 47147.
constexpr std::uint16_t kPort = 47147;  // B82B in the tables

// An empty inode means that the line must be passed over.
struct TableLine {
  const char* what;
  const char* line;
  std::optional<std::uint64_t> inode;
};

// A line counts if its local port, read as hex, is the wanted one and its state is 0A, which Linux
// uses for listening. The result is the tenth field, behind the user id and the timeout. In the
// first case those three are 1000, 0 and 4120.
TEST(ListeningSocketInode, KeepsOnlyListenersOnThePortOnAnyLocalAddress) {
  // IPv4 addresses appear with their bytes reversed, so 0100007F is 127.0.0.1. The address does
  // not decide the match, but it must be valid hex. Inode 0 names no socket and is dropped even
  // for a listener.
  const TableLine cases[] = {
      {"listener on 0.0.0.0",
       "   0: 00000000:B82B 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4120 1 "
       "0000000000000000 100 0 0 10 0",
       4120},
      {"listener on 127.0.0.1",
       "   1: 0100007F:B82B 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 9876 1", 9876},
      {"listener on [::]",
       "   0: 00000000000000000000000000000000:B82B 00000000000000000000000000000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000  1000        0 555 1 0000000000000000 100 0 0 10 0",
       555},
      {"listener on another local address",
       "  12: 0200007F:B82B 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 77 1", 77},
      {"lower-case hex digits", "   3: 0100007f:b82b 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 78 1",
       78},
      {"connection from the port to a client (established)",
       "   2: 0100007F:B82B 0100007F:C822 01 00000000:00000000 00:00000000 00000000  1000        0 4121 1",
       std::nullopt},
      {"client connecting to the port",
       "   2: 0100007F:C822 0100007F:B82B 01 00000000:00000000 00:00000000 00000000 0 0 4122 1", std::nullopt},
      {"connection in TIME_WAIT", "   2: 0100007F:B82B 0100007F:C822 06 00000000:00000000 03:00000000 00000000 0 0 0 3",
       std::nullopt},
      {"listener on another port",
       "   4: 00000000:B82C 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 99 1", std::nullopt},
      {"port 47147 written in decimal is not 47147", "   4: 00000000:47147 00000000:0000 0A 0:0 0:0 0 0 0 99 1",
       std::nullopt},
      {"header", "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
       std::nullopt},
      {"inode 0", "   5: 00000000:B82B 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 0 1", std::nullopt},
      {"truncated line", "   5: 00000000:B82B 00000000:0000 0A", std::nullopt},
      {"address that is not hex", "   5: 0000000G:B82B 00000000:0000 0A 0:0 0:0 0 0 0 5 1", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listening_socket_inode(c.line, kPort), c.inode) << c.what;
  }
}

// The number in such a link is the inode from the socket tables, which ties a descriptor to a
// listener. The text must start with socket:[ and hold only digits up to the closing bracket.
TEST(SocketLinkInode, ReadsOnlySocketLinks) {
  EXPECT_EQ(socket_link_inode("socket:[12345]"), 12345u);
  EXPECT_EQ(socket_link_inode("pipe:[12345]"), std::nullopt);
  EXPECT_EQ(socket_link_inode("/tmp/socket:[1]"), std::nullopt);
  EXPECT_EQ(socket_link_inode("socket:[]"), std::nullopt);
  EXPECT_EQ(socket_link_inode("socket:[12a]"), std::nullopt);
}

// The process name may itself contain spaces and parentheses, so the fields are counted from the
// last closing one. In "4120 (a) b) S 77 1" this leaves S as the state and 77 as the parent;
// counting from the first would take S for the parent.
TEST(ParentPidFromStat, CountsFieldsFromTheLastParenthesis) {
  EXPECT_EQ(parent_pid_from_stat("4120 (node) S 4000 4120 4000 0 -1 4194560"), 4000);
  EXPECT_EQ(parent_pid_from_stat("4120 (my (odd) name) R 1 4120"), 1);
  EXPECT_EQ(parent_pid_from_stat("4120 (a) b) S 77 1"), 77);
  // A line that ends before the parent, or has no number there, gives no result.
  EXPECT_EQ(parent_pid_from_stat("4120 (node)"), std::nullopt);
  EXPECT_EQ(parent_pid_from_stat("4120 (node) S x"), std::nullopt);
  EXPECT_EQ(parent_pid_from_stat(""), std::nullopt);
}

}  // namespace
}  // namespace quillory::platform
