// vmrsh's host lists on arbitrary text: a list is either read or refused at
// a position inside it; what is read stays within the host limit, has no
// empty name and no list punctuation in a name; and the compact form of
// the names reads back as the same set of names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "host_list.h"

namespace {

void CheckNames(const std::vector<std::string>& hosts) {
    FUZZ_CHECK(hosts.size() <= hostlist::kMaxHosts);
    for (const auto& name : hosts) {
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.find_first_of(",[]") == std::string::npos);
    }
}

void CheckCompactReadsBack(const std::vector<std::string>& hosts) {
    std::vector<std::string> unique = hostlist::SelectHosts(hosts, {});
    const std::string compact = hostlist::CompactHostList(unique);
    std::vector<std::string> back;
    hostlist::ListFault fault;
    FUZZ_CHECK(hostlist::ExpandHostList(compact, back, fault));
    std::sort(unique.begin(), unique.end());
    std::sort(back.begin(), back.end());
    FUZZ_CHECK(back == unique);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> hosts;
    hostlist::ListFault fault;
    if (hostlist::ExpandHostList(text, hosts, fault)) {
        CheckNames(hosts);
        if (hosts.size() <= 4096) {
            CheckCompactReadsBack(hosts);
        }
    } else {
        FUZZ_CHECK(hosts.empty());
        FUZZ_CHECK(fault.position >= 1 && fault.position <= size + 1);
        FUZZ_CHECK(!fault.what.empty());
    }
    std::vector<std::string> fromFile;
    std::size_t line = 0;
    if (hostlist::ExpandHostFile(text, fromFile, fault, line)) {
        CheckNames(fromFile);
    } else {
        FUZZ_CHECK(fault.position >= 1 && fault.position <= size + 1);
        FUZZ_CHECK(line >= 1);
    }
    return 0;
}
