#include "output_groups.h"

#include <algorithm>
#include <utility>

#include "host_list.h"

void OutputGroups::Add(std::size_t host, std::string output) { hostsByOutput_[std::move(output)].push_back(host); }

std::string OutputGroups::Render(const std::vector<std::string>& names, bool byName) const {
    // Each host's place in the order shown.
    std::vector<std::size_t> rank(names.size());
    std::vector<std::size_t> byRank(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        byRank[i] = i;
    }
    if (byName) {
        std::stable_sort(byRank.begin(), byRank.end(),
                         [&](std::size_t a, std::size_t b) { return hostlist::NaturalLess(names[a], names[b]); });
    }
    for (std::size_t r = 0; r < byRank.size(); ++r) {
        rank[byRank[r]] = r;
    }
    const auto earlier = [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; };
    std::vector<std::pair<std::size_t, const std::string*>> order;  // first host's rank, output
    order.reserve(hostsByOutput_.size());
    for (const auto& [output, hosts] : hostsByOutput_) {
        order.emplace_back(rank[*std::min_element(hosts.begin(), hosts.end(), earlier)], &output);
    }
    std::sort(order.begin(), order.end());
    std::string text;
    for (const auto& [first, output] : order) {
        std::vector<std::size_t> hosts = hostsByOutput_.at(*output);
        std::sort(hosts.begin(), hosts.end(), earlier);
        std::vector<std::string> group;
        group.reserve(hosts.size());
        for (std::size_t host : hosts) {
            group.push_back(names[host]);
        }
        const std::string header = hostlist::CompactHostList(group);
        const std::string rule(std::max<std::size_t>(16, header.size()), '-');
        text += rule + "\n" + header + "\n" + rule + "\n" + *output;
        if (!output->empty() && output->back() != '\n') {
            text += '\n';
        }
    }
    return text;
}
