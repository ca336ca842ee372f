#include "remote_path.h"

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "user@host" into its parts; the last '@' ends the user name.
void SplitUser(const std::string& text, Endpoint& endpoint) {
    const size_t at = text.rfind('@');
    if (at == std::string::npos) {
        endpoint.host = text;
        return;
    }
    endpoint.user = text.substr(0, at);
    endpoint.host = text.substr(at + 1);
}

}  // namespace

Endpoint ParseEndpoint(const std::string& argument) {
    Endpoint local;
    local.path = argument;
    if (argument.size() >= 2 && IsSeparator(argument[0]) && IsSeparator(argument[1])) {
        return local;  // \\server\share: a UNC path
    }
    if (argument.size() >= 2 && IsLetter(argument[0]) && argument[1] == ':') {
        return local;  // a drive
    }
    // [v6addr]:path, also after user@.
    const size_t bracket = argument.find('[');
    const size_t at = argument.find('@');
    if (bracket != std::string::npos && (bracket == 0 || (at != std::string::npos && bracket == at + 1))) {
        const size_t close = argument.find(']', bracket);
        if (close != std::string::npos && close > bracket + 1 && close + 1 < argument.size() &&
            argument[close + 1] == ':') {
            Endpoint remote;
            remote.remote = true;
            if (bracket > 0) {
                remote.user = argument.substr(0, bracket - 1);
            }
            remote.host = argument.substr(bracket + 1, close - bracket - 1);
            remote.path = argument.substr(close + 2);
            return remote;
        }
        return local;  // "[::1]" alone, "[]:x": no host in brackets
    }
    for (size_t i = 0; i < argument.size(); ++i) {
        if (IsSeparator(argument[i])) {
            return local;
        }
        if (argument[i] == ':') {
            if (i == 0) {
                return local;  // ":file" has no host
            }
            Endpoint remote;
            remote.remote = true;
            SplitUser(argument.substr(0, i), remote);
            remote.path = argument.substr(i + 1);
            if (remote.host.empty()) {
                return local;
            }
            return remote;
        }
    }
    return local;
}

bool HasPattern(const std::string& path) { return path.find_first_of("*?[") != std::string::npos; }

std::string RemoteBaseName(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') {
        --end;
    }
    const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    const size_t start = slash == std::string::npos || end == 0 ? 0 : slash + 1;
    return path.substr(start, end - start);
}
