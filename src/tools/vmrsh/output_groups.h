// --group: each host's whole output kept, and at the end identical outputs
// shown once under a header naming their hosts in compact form, as
// `dshbak -c` shows pdsh's.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class OutputGroups {
public:
    // `host` indexes the list the names come from at Render.
    void Add(std::size_t host, std::string output);
    // Groups in the order of their first host in the list, or with
    // `byName` of their first host by name (hostlist::NaturalLess).
    std::string Render(const std::vector<std::string>& names, bool byName = false) const;

private:
    std::map<std::string, std::vector<std::size_t>> hostsByOutput_;
};
