// Host lists as pdsh users write them: "node[01-16],gw", ranges in brackets
// (several brackets multiply: "rack[1-2]-n[1-8]"), leading zeros kept, and
// the compact form of a set of names for headers ("node[01-03,07]").
// Plain text in, names out: no system calls, so the fuzzer builds natively.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hostlist {

// A list expanding to more names than this is a typing fault ("[1-9999999]"),
// not a rack.
inline constexpr std::size_t kMaxHosts = 65536;

struct ListFault {
    std::size_t position = 0;  // 1-based character of the list where it went wrong
    std::string what;
};

// Appends the names of `text` in the order written. False, with `fault`,
// for a list that cannot be read; `hosts` is then unchanged.
bool ExpandHostList(std::string_view text, std::vector<std::string>& hosts, ListFault& fault);

// The lines of a host file, each a host list; "#" starts a comment, blank
// lines are skipped. A fault's position counts from the start of the file
// and `line` says which line it is on.
bool ExpandHostFile(std::string_view text, std::vector<std::string>& hosts, ListFault& fault, std::size_t& line);

// The included names in their first order, each once, without the excluded.
std::vector<std::string> SelectHosts(const std::vector<std::string>& included,
                                     const std::vector<std::string>& excluded);

// Host names in the order a person sorts them: runs of digits by their value
// ("node2" before "node10"), the rest byte by byte.
bool NaturalLess(const std::string& a, const std::string& b);

// The shortest list this parser reads back as the same names: names that
// differ only in their last number are folded into one range. Groups come
// in the order of their first name; numbers inside a group ascend.
std::string CompactHostList(const std::vector<std::string>& hosts);

}  // namespace hostlist
