// The host-list reader of vmrsh's fan-out, as tables: lists that expand,
// lists refused at a position, host files, selection and the compact form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_list.h"

namespace {

using hostlist::CompactHostList;
using hostlist::ExpandHostFile;
using hostlist::ExpandHostList;
using hostlist::ListFault;
using hostlist::SelectHosts;
using Names = std::vector<std::string>;

struct ExpandCase {
    const char* list;
    Names hosts;
};

// The rows fix the padding rule: a start written with a leading zero sets the width, so
// node[08-11] gives node08 to node11, while node[9-11] grows from one digit to two. With two
// brackets in a name the last one runs fastest.
TEST(HostList, ExpandsListsInTheOrderWritten) {
    const ExpandCase cases[] = {
        {"a", {"a"}},
        {"a,b,c", {"a", "b", "c"}},
        {"node[1-3]", {"node1", "node2", "node3"}},
        {"node[01-03]", {"node01", "node02", "node03"}},
        {"node[08-11]", {"node08", "node09", "node10", "node11"}},
        {"node[9-11]", {"node9", "node10", "node11"}},
        {"node[001-002].lan", {"node001.lan", "node002.lan"}},
        {"n[1,3,5-6]", {"n1", "n3", "n5", "n6"}},
        {"n[1-2,03-04]", {"n1", "n2", "n03", "n04"}},
        {"rack[1-2]-n[1-2]", {"rack1-n1", "rack1-n2", "rack2-n1", "rack2-n2"}},
        {"[1-2]x", {"1x", "2x"}},
        {"gw,node[1-2],db", {"gw", "node1", "node2", "db"}},
        {"n[7]", {"n7"}},
        {"n[0-1]", {"n0", "n1"}},
        {"127.0.1.[1-3]", {"127.0.1.1", "127.0.1.2", "127.0.1.3"}},
        {"a,a", {"a", "a"}},  // duplicates go at selection
        {"n[5-5]", {"n5"}},
    };
    for (const auto& c : cases) {
        Names hosts;
        ListFault fault;
        ASSERT_TRUE(ExpandHostList(c.list, hosts, fault)) << c.list << ": " << fault.what << " at " << fault.position;
        EXPECT_EQ(hosts, c.hosts) << c.list;
    }
}

// Positions count characters from 1 and may lie one past the end: in "a," the missing name is
// reported at 3. A range that ends too low is reported at its end number, so node[3-1] gives 8.
struct FaultCase {
    const char* list;
    size_t position;
    const char* what;
};

TEST(HostList, RefusesFaultyListsWithThePosition) {
    // The limit holds for the product of two ranges as well: 300 times 300 is 90000, above 65536,
    // and the fault is placed at the second bracket, character 10.
    const FaultCase cases[] = {
        {"", 1, "empty host name"},
        {"a,,b", 3, "empty host name"},
        {"a,", 3, "empty host name"},
        {",a", 1, "empty host name"},
        {"node[1-3", 5, "'[' without ']'"},
        {"node1-3]", 8, "']' without '['"},
        {"node[3-1]", 8, "range ends below its start"},
        {"node[]", 6, "expected a number in a range"},
        {"node[a-b]", 6, "expected a number in a range"},
        {"node[1-]", 8, "expected a number in a range"},
        {"node[1:2]", 7, "expected ',', '-' or ']' in a range"},
        {"node[1-2,]", 10, "expected a number in a range"},
        {"x,node[[1]]", 8, "'[' inside a range"},
        {"a b", 2, "space or control character in a host name"},
        {"node[1234567890]", 6, "number in a range has more than 9 digits"},
        {"n[1-70000]", 3, "range names more than 65536 hosts, the limit of a list"},
        {"a[1-300]b[1-300]", 10, "list names more than 65536 hosts, the limit of a list"},
    };
    for (const auto& c : cases) {
        // The entry already present shows that a refusal leaves the caller's vector alone, even
        // where a good name came before the fault, as in "a,,b".
        Names hosts{"kept"};
        ListFault fault;
        EXPECT_FALSE(ExpandHostList(c.list, hosts, fault)) << c.list;
        EXPECT_EQ(fault.position, c.position) << c.list;
        EXPECT_EQ(fault.what, c.what) << c.list;
        EXPECT_EQ(hosts, Names{"kept"}) << c.list << ": a refused list adds nothing";
    }
}

TEST(HostList, ReadsHostFilesLineByLine) {
    struct FileCase {
        const char* text;
        Names hosts;
    };
    // A text that is empty or holds just a comment succeeds with no hosts, although ExpandHostList
    // refuses an empty list. The second row puts a tab and a carriage return behind a name, so
    // CRLF files read the same.
    const FileCase cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"# rack one\nn[1-2]  # two of them\n\n  gw\t\r\n", {"n1", "n2", "gw"}},
        {"a,b\nc", {"a", "b", "c"}},
        {"", {}},
        {"#only a comment", {}},
    };
    for (const auto& c : cases) {
        Names hosts;
        ListFault fault;
        size_t line = 0;
        ASSERT_TRUE(ExpandHostFile(c.text, hosts, fault, line)) << c.text << ": " << fault.what;
        EXPECT_EQ(hosts, c.hosts) << c.text;
    }
    Names hosts;
    ListFault fault;
    size_t line = 0;
    EXPECT_FALSE(ExpandHostFile("a\n# fine\n  n[2-1]\n", hosts, fault, line));
    EXPECT_EQ(line, 3u);
    EXPECT_EQ(fault.position, 16u);  // the "1" of the third line, counted from the file's start
    EXPECT_EQ(fault.what, "range ends below its start");
}

// An exclusion that matches nothing, such as zz, is ignored, and excluding the last host gives an
// empty result, not a fault.
TEST(HostList, SelectionKeepsFirstOrderOnceWithoutExcluded) {
    EXPECT_EQ(SelectHosts({"b", "a", "b", "c", "a"}, {}), (Names{"b", "a", "c"}));
    EXPECT_EQ(SelectHosts({"n1", "n2", "n3"}, {"n2", "zz"}), (Names{"n1", "n3"}));
    EXPECT_EQ(SelectHosts({"n1"}, {"n1"}), Names{});
}

// --sort's order: numbers by value, the rest byte by byte.
TEST(HostList, NaturalOrderSortsNumbersByValue) {
    std::vector<std::string> names = {"node10", "node2", "gw", "node1", "node02", "rack2-n10", "rack2-n9", "node"};
    std::sort(names.begin(), names.end(), hostlist::NaturalLess);
    // node2 and node02 have equal values, so the shorter spelling goes first; std::sort is not
    // stable and could leave a true tie in either order.
    EXPECT_EQ(names, (std::vector<std::string>{"gw", "node", "node1", "node2", "node02", "node10", "rack2-n9",
                                               "rack2-n10"}));
    EXPECT_FALSE(hostlist::NaturalLess("a", "a"));
    EXPECT_TRUE(hostlist::NaturalLess("10.0.0.9", "10.0.0.10"));
}

TEST(HostList, CompactFormFoldsRangesAndReadsBack) {
    struct CompactCase {
        Names hosts;
        const char* compact;
    };
    // A group stands where its first host stood, so node2 joins node1 ahead of db, and its numbers
    // are sorted. A name with several numbers folds on the last. Ten digits stay outside brackets
    // because the reader refuses more than 9 there.
    const CompactCase cases[] = {
        {{"a"}, "a"},
        {{"node1", "node2", "node3"}, "node[1-3]"},
        {{"node01", "node02", "node03", "node07"}, "node[01-03,07]"},
        {{"node3", "node1", "node2"}, "node[1-3]"},
        {{"node09", "node10", "node11"}, "node[09-11]"},
        {{"node9", "node10"}, "node[9-10]"},
        {{"n9", "n09"}, "n[9,09]"},
        {{"gw", "node1", "db", "node2"}, "gw,node[1-2],db"},
        {{"rack1-n1", "rack1-n2", "rack2-n1"}, "rack1-n[1-2],rack2-n1"},
        {{"127.0.1.1", "127.0.1.2", "127.0.1.4"}, "127.0.1.[1-2,4]"},
        {{"a1.lan", "a2.lan", "b"}, "a[1-2].lan,b"},
        {{"x1234567890"}, "x1234567890"},
    };
    for (const auto& c : cases) {
        const std::string compact = CompactHostList(c.hosts);
        EXPECT_EQ(compact, c.compact);
        Names back;
        ListFault fault;
        ASSERT_TRUE(ExpandHostList(compact, back, fault)) << compact << ": " << fault.what;
        // Folding can reorder hosts, as with node3, node1, node2, so both sides are sorted before
        // the comparison; a lost or doubled host still shows.
        Names expected = c.hosts;
        std::sort(expected.begin(), expected.end());
        std::sort(back.begin(), back.end());
        EXPECT_EQ(back, expected) << compact;
    }
}

}  // namespace
