// Reading Windows' `netstat -ano`: whole tables as Windows prints them in several languages, then one line
// at a time for the rules that decide whether a line names a listener on the port.

#include <gtest/gtest.h>

#include <string>

#include "platform/netstat_output.h"

namespace quillory::platform {
namespace {

constexpr std::uint16_t kListenPort = 47147;
// Passed as the caller's own id, which the result leaves out. It occurs only in the output of the
// last test, so elsewhere this exclusion changes nothing.
constexpr std::int32_t kOwnPid = 31337;

using Pids = std::vector<std::int32_t>;

// One complete output with the ids expected from it, in ascending order and without repeats.
struct Table {
  const char* what;
  std::string output;
  Pids pids;
};

// In the English table port 135 drops out by its local address, and the UDP lines by their
// protocol. The TIME_WAIT line has the right local port, but its foreign address ends with :51230
// and not :0. Process 4120 listens on IPv4 and IPv6 and is still listed once.
TEST(NetstatListeningPids, ReadsTablesAsWindowsPrintsThem) {
  // Some literals are split right after a hex escape because such an escape takes in each hex
  // digit that follows: \x90 directly before COUTE would swallow the C.
  const Table tables[] = {
      {"English, CRLF line ends, IPv4 and IPv6 listeners of one process, its own connections",
       "\r\n"
       "Active Connections\r\n"
       "\r\n"
       "  Proto  Local Address          Foreign Address        State           PID\r\n"
       "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1044\r\n"
       "  TCP    127.0.0.1:47147        0.0.0.0:0              LISTENING       4120\r\n"
       "  TCP    127.0.0.1:47147        127.0.0.1:51234        ESTABLISHED     4120\r\n"
       "  TCP    127.0.0.1:51234        127.0.0.1:47147        ESTABLISHED     9000\r\n"
       "  TCP    127.0.0.1:47147        127.0.0.1:51230        TIME_WAIT       0\r\n"
       "  TCP    [::]:47147             [::]:0                 LISTENING       4120\r\n"
       "  TCP    [::1]:47147            [::]:0                 LISTENING       5678\r\n"
       "  UDP    0.0.0.0:47147          *:*                                    2360\r\n"
       "  UDP    [::]:5353              *:*                                    2360\r\n",
       {4120, 5678}},
      {"German in code page 850: headers and a one-word state in bytes that are not UTF-8",
       "\r\nAktive Verbindungen\r\n\r\n"
       "  Proto  Lokale Adresse         Remoteadresse          Status           PID\r\n"
       "  TCP    0.0.0.0:47147          0.0.0.0:0              ABH\x99REN         9876\r\n"
       "  TCP    192.168.1.20:50412     20.42.65.85:443        HERGESTELLT     7012\r\n"
       "  TCP    [::]:47147             [::]:0                 ABH\x99REN         9876\r\n",
       {9876}},
      {"French in code page 850 with a bare LF at the end of the last line only",
       "\r\nConnexions actives\r\n\r\n"
       "  Proto  Adresse locale         Adresse distante       \x90tat           PID\r\n"
       "  TCP    0.0.0.0:47147          0.0.0.0:0              \x90"
       "COUTE          612\r\n"
       "  TCP    [fe80::1%4]:47147      [::]:0                 \x90"
       "COUTE          613\n",
       {612, 613}},
      {"Japanese with the console in UTF-8: a header whose column names contain spaces, English states",
       "\r\n\xE3\x82\xA2\xE3\x82\xAF\xE3\x83\x86\xE3\x82\xA3\xE3\x83\x96\xE3\x81\xAA\xE6\x8E\xA5\xE7\xB6\x9A\r\n\r\n"
       "  \xE3\x83\x97\xE3\x83\xAD\xE3\x83\x88\xE3\x82\xB3\xE3\x83\xAB  "
       "\xE3\x83\xAD\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xAB"
       " \xE3\x82\xA2\xE3\x83\x89\xE3\x83\xAC\xE3\x82\xB9      \xE5\xA4\x96\xE9\x83\xA8\xE3\x82\xA2\xE3\x83\x89"
       "\xE3\x83\xAC\xE3\x82\xB9           \xE7\x8A\xB6\xE6\x85\x8B            PID\r\n"
       "  TCP    127.0.0.1:47147        0.0.0.0:0              LISTENING       2200\r\n",
       {2200}},
      {"Wine 8, which lists connections only and no process ids",
       "\nActive Connections\n\n"
       "  Proto  Local Address          Foreign Address        State\n"
       "  TCP    127.0.0.1:47147        127.0.0.1:59766        ESTABLISHED\n"
       "  TCP    127.0.0.1:59766        127.0.0.1:47147        ESTABLISHED\n",
       {}},
      {"no output at all", "", {}},
  };
  // Table headers need no special treatment: they pass through the same function as the
  // connections and must not add an id.
  for (const auto& table : tables) {
    EXPECT_EQ(netstat_listening_pids(table.output, kListenPort, kOwnPid), table.pids) << table.what;
  }
}

// A single line in which the id is 77; counts tells whether the result is that id or empty.
struct Line {
  const char* what;
  const char* line;
  bool counts;
};

// A line counts if it splits into exactly five fields, the first starts with TCP in capitals, the
// second ends with the port after a colon, the third ends with :0, and the fifth is a number. The
// fourth field may hold any single word, which is why translated states work. A state of two
// words, such as IN ASCOLTO, makes six fields and the line is passed over.
TEST(NetstatListeningPids, JudgesEachLineByItsFiveFields) {
  // Separators include the UTF-8 forms of the no-break space and the ideographic space. The lone
  // byte A0 is an ordinary character: inside LIS\xA0TEN it leaves five fields, but after TCP it
  // glues the protocol to the local address, so only four remain. The colon belongs to the port
  // comparison; without it 147147 would pass for 47147 and foreign port 10 for 0.
  const Line lines[] = {
      {"listener on 0.0.0.0", "  TCP    0.0.0.0:47147    0.0.0.0:0    LISTENING    77", true},
      {"listener on 127.0.0.1", "  TCP    127.0.0.1:47147  0.0.0.0:0    LISTENING    77", true},
      {"listener on [::]", "  TCP    [::]:47147       [::]:0       LISTENING    77", true},
      {"listener on another local address", "  TCP    10.0.0.5:47147   0.0.0.0:0    LISTENING    77", true},
      {"the state is not read", "  TCP    0.0.0.0:47147    0.0.0.0:0    SYN_SENT     77", true},
      {"a protocol that starts with TCP", "  TCPv6  [::]:47147       [::]:0       LISTENING    77", true},
      {"tabs between the fields", "\tTCP\t0.0.0.0:47147\t0.0.0.0:0\tLISTENING\t77", true},
      {"no-break spaces (UTF-8) between the fields",
       "TCP\xC2\xA0"
       "0.0.0.0:47147\xC2\xA0"
       "0.0.0.0:0\xC2\xA0X\xC2\xA0"
       "77",
       true},
      {"ideographic spaces between the fields",
       "TCP\xE3\x80\x80"
       "0.0.0.0:47147\xE3\x80\x80"
       "0.0.0.0:0\xE3\x80\x80X 77",
       true},
      {"a code page 1252 no-break space is no separator", "  TCP    0.0.0.0:47147    0.0.0.0:0    LIS\xA0TEN    77",
       true},
      {"a code page 1252 no-break space joins two fields",
       "  TCP\xA0"
       "0.0.0.0:47147    0.0.0.0:0    LISTENING    77",
       false},
      {"state of two words: six fields", "  TCP    0.0.0.0:47147    0.0.0.0:0    IN ASCOLTO   77", false},
      {"no state: four fields", "  TCP    0.0.0.0:47147    0.0.0.0:0    77", false},
      {"connection from the port", "  TCP    127.0.0.1:47147  127.0.0.1:51234  ESTABLISHED  77", false},
      {"connection to the port", "  TCP    127.0.0.1:51234  127.0.0.1:47147  ESTABLISHED  77", false},
      {"foreign port 10 ends with 0 but not with :0", "  TCP    0.0.0.0:47147    0.0.0.0:10   LISTENING    77", false},
      {"UDP", "  UDP    0.0.0.0:47147    *:*          X            77", false},
      {"lower-case protocol", "  tcp    0.0.0.0:47147    0.0.0.0:0    LISTENING    77", false},
      {"port 147147 ends with 47147 but not with :47147", "  TCP    0.0.0.0:147147   0.0.0.0:0    LISTENING    77",
       false},
      {"port 4714", "  TCP    0.0.0.0:4714     0.0.0.0:0    LISTENING    77", false},
      {"header", "  Proto  Local Address  Foreign Address  State  PID", false},
  };
  for (const auto& line : lines) {
    EXPECT_EQ(netstat_listening_pids(line.line, kListenPort, kOwnPid), line.counts ? Pids{77} : Pids{}) << line.what;
  }
}

// The whole field must be one number with at most one sign. A value outside the range drops the
// line and is not wrapped: 2147483647 is accepted, while 2147483648, one higher, gives no id. Zero
// and negative ids are kept.
TEST(NetstatListeningPids, ReadsTheIdAsASigned32BitNumber) {
  // The lowest value is written as a subtraction because C++ has no negative literals, and
  // 2147483648 by itself does not fit an int.
  const std::pair<const char*, Pids> ids[] = {
      {"4120", {4120}},
      {"+4120", {4120}},
      {"-4120", {-4120}},
      {"0", {0}},
      {"2147483647", {2147483647}},
      {"-2147483648", {-2147483647 - 1}},
      {"2147483648", {}},
      {"+", {}},
      {"-", {}},
      {"+-4", {}},
      {"4120a", {}},
      {"0x10", {}},
      {"\xEF\xBC\x94", {}},  // a full-width digit
  };
  for (const auto& [id, pids] : ids) {
    // The id ends the text without a line break, so a last line that is not terminated must be
    // read too.
    const std::string line = std::string("  TCP    0.0.0.0:47147    0.0.0.0:0    LISTENING    ") + id;
    EXPECT_EQ(netstat_listening_pids(line, kListenPort, kOwnPid), pids) << id;
  }
}

TEST(NetstatListeningPids, SortsDropsRepeatsAndLeavesOutTheCallersOwnId) {
  // Process 9876 listens twice on 8080 and comes before 4120 here, so both the sorting and the
  // dropping of repeats show in the result.
  const std::string output =
      "  TCP    0.0.0.0:8080     0.0.0.0:0    LISTENING    9876\r\n"
      "  TCP    [::]:8080        [::]:0       LISTENING    9876\r\n"
      "  TCP    127.0.0.1:8080   0.0.0.0:0    LISTENING    31337\r\n"
      "  TCP    10.0.0.5:8080    0.0.0.0:0    LISTENING    4120\r\n"
      "  TCP    0.0.0.0:47147    0.0.0.0:0    LISTENING    555\r\n";
  // The caller 31337 also listens on 8080 and is left out.
  EXPECT_EQ(netstat_listening_pids(output, 8080, kOwnPid), (Pids{4120, 9876}));
  // With 4120 as the caller, 31337 is an ordinary holder and appears.
  EXPECT_EQ(netstat_listening_pids(output, 8080, 4120), (Pids{9876, 31337}));
  // The caller is the only listener on this port, so nothing remains.
  EXPECT_EQ(netstat_listening_pids(output, kListenPort, 555), Pids{});
}

}  // namespace
}  // namespace quillory::platform
