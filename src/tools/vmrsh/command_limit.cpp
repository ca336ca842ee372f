#include "command_limit.h"

#include <algorithm>

#include "error_report.h"
#include "options.h"

namespace {

constexpr size_t kStatusWrapperBytes = 66;
constexpr size_t kQuoteExtraBytes = 3;  // ' is sent as '\''

}  // namespace

bool CommandFitsRequest(const std::string& command, bool status) {
    const auto quotes = static_cast<size_t>(std::count(command.begin(), command.end(), '\''));
    const size_t added = status ? kStatusWrapperBytes + kQuoteExtraBytes * quotes : 0;
    if (command.size() + added <= kMaxCommandBytes) {
        return true;
    }
    if (status) {
        ReportProblem("the command is %zu bytes long with the %zu bytes --status adds; the limit is %zu bytes",
                      command.size() + added, added, kMaxCommandBytes);
    } else {
        ReportProblem("the command is %zu bytes long; the limit is %zu bytes", command.size(), kMaxCommandBytes);
    }
    return false;
}
