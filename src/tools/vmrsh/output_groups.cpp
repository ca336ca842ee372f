/*
 * The whole output is the map key, so hosts with byte-identical output share one entry as they are
 * added. Render sorts the entries by their lowest host index and prints each output once under its
 * hosts.
 */
#include "output_groups.h"

#include <algorithm>
#include <utility>

#include "host_list.h"

void OutputGroups::Add(std::size_t host, std::string output) { hostsByOutput_[std::move(output)].push_back(host); }

std::string OutputGroups::Render(const std::vector<std::string>& names) const {
    std::vector<std::pair<std::size_t, const std::string*>> order;  // first host, output
    order.reserve(hostsByOutput_.size());
    for (const auto& [output, hosts] : hostsByOutput_) {
        // Map keys do not move, so their addresses can be sorted without copying the outputs.
        order.emplace_back(*std::min_element(hosts.begin(), hosts.end()), &output);
    }
    std::sort(order.begin(), order.end());
    std::string text;
    for (const auto& [first, output] : order) {
        std::vector<std::size_t> hosts = hostsByOutput_.at(*output);
        // Add may come in any order; the header follows the list.
        std::sort(hosts.begin(), hosts.end());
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
